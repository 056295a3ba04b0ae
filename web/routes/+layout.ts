// A single-page application: every route renders in the window, nothing is rendered ahead of time.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';
