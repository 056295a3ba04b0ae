import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { askChatStartEarly } from '$chat/startRequests';

export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};

// The main window's page reads the service while its modules still load.
export const init: ClientInit = () => {
  if (location.pathname === '/chat') askChatStartEarly();
};
