// The chat WebSocket "/api/chat/ws?token=...": authenticates the upgrade, keeps one record per
// connection and hands each JSON frame to the handler registered for its "type".
import { WebSocketServer } from 'ws';

export class SocketHub {
  constructor(state) {
    this.state = state;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 4 * 1024 * 1024 });
    this.clients = new Set();
    /** Connections accepted so far: each client's `id` tells one connection of a member from the next. */
    this.accepted = 0;
    this.handlers = new Map();
    this.onConnect = [];
    this.onDisconnect = [];
    this.untypedHandler = null;
    /** Set by the service while it hangs: frames wait in `held`. */
    this.hung = false;
    this.held = [];
  }

  /** Handles the frames without a "type" (the chat messages members send). */
  onUntyped(handler) {
    this.untypedHandler = handler;
  }

  /** Runs when a connection ends: fn({client, hub, state}). */
  onClose(fn) {
    this.onDisconnect.push(fn);
  }

  /** Registers the handler of one incoming frame type: handler({client, hub, state}, frame). */
  on(type, handler) {
    this.handlers.set(type, handler);
  }

  /** Runs on every accepted connection: fn({client, hub, state}). */
  onOpen(fn) {
    this.onConnect.push(fn);
  }

  handleUpgrade(req, socket, head) {
    const url = new URL(req.url, 'http://dev-service.invalid');
    if (url.pathname !== '/api/chat/ws') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    const token = url.searchParams.get('token') ?? '';
    const user = token ? this.state.userForToken(token) : null;
    if (!user) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
      return;
    }
    if (user.blocked) {
      socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, user, token));
  }

  accept(ws, user, token) {
    const client = {
      id: ++this.accepted,
      ws,
      user,
      token,
      send: (frame) => {
        if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(frame));
      },
    };
    this.clients.add(client);
    const ctx = { client, hub: this, state: this.state };
    for (const fn of this.onConnect) fn(ctx);
    ws.on('message', (data, isBinary) => {
      if (this.hung) {
        this.held.push(() => ws.emit('message', data, isBinary));
        return;
      }
      if (isBinary) return;
      let frame;
      try {
        frame = JSON.parse(data.toString('utf8'));
      } catch {
        client.send({ type: 'error', message: 'Некорректный кадр' });
        return;
      }
      if (!frame || typeof frame !== 'object' || Array.isArray(frame)) {
        client.send({ type: 'error', message: 'Кадр без типа' });
        return;
      }
      if (typeof frame.type !== 'string' && !this.untypedHandler) {
        client.send({ type: 'error', message: 'Кадр без типа' });
        return;
      }
      const handler = typeof frame.type === 'string' ? this.handlers.get(frame.type) : this.untypedHandler;
      if (!handler) return;
      Promise.resolve()
        .then(() => handler(ctx, frame))
        .catch((error) => {
          console.error(`[dev-service] frame ${frame.type ?? '(chat message)'} failed:`, error);
          client.send({ type: 'error', message: 'Внутренняя ошибка сервиса' });
        });
    });
    const gone = () => {
      if (!this.clients.delete(client)) return;
      for (const fn of this.onDisconnect) fn(ctx);
    };
    ws.on('close', gone);
    ws.on('error', gone);
  }

  /** Sends a frame to every connection, or to those the filter keeps. */
  broadcast(frame, filter = () => true) {
    for (const client of this.clients) if (filter(client)) client.send(frame);
  }

  close() {
    for (const client of this.clients) client.ws.terminate();
    this.clients.clear();
    this.wss.close();
  }
}
