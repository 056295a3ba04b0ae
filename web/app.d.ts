// See https://svelte.dev/docs/kit/types#app.d.ts
declare global {
  namespace App {}
  /** Host names of the build settings (config/CMakeLists.txt), put in by the build. */
  const __CORVANE_HOSTS__: Record<string, string>;
}

export {};
