/*
 * Carries the JavaScript that turns a page's calls into web channel messages and settles a promise
 * for each answer. `request` records a call in `pending` under its id, and `send` posts it or
 * queues it until the channel is ready. Byte arguments of 65536 bytes up to the upload limit are
 * first posted over HTTP and named by reference in the call; `later` holds back calls made
 * meanwhile to keep their order. An answer arrives through `reply` or as a path from `replyBody`,
 * and `inTurn` settles both in arrival order, so a slow body delays the answers behind it.
 */
#pragma once
// The page script every top-level page of the application's origin gets at document creation:
// Qt's web channel client, kept private, then the one object the front end talks to.
namespace corvane::shell::qt {

// Each `__CV_...__` name must be replaced by JavaScript text before the script runs. The upload
// header has to become a quoted string, as it serves both as a property name and as an argument;
// the channel text is pasted as statements that must define `QWebChannel`. In a sub-frame or on
// another origin the script returns before changing the page. The signal names and argument order
// must match `Bridge`. Parts are joined before parsing: `[1,` followed by a final `2]` gives
// `[1,2]`. The text must not contain the sequence that closes this raw string.
inline constexpr const char kBootstrapJs[] = R"JS((function () {
  'use strict';
  var ORIGIN = __CV_ORIGIN__;
  if (window.top !== window || window.location.origin !== ORIGIN) return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var transport = qt.webChannelTransport;
  var QWebChannel = (function () {
    var module = { exports: {} };
    __CV_CHANNEL_JS__
    return QWebChannel;
  })();

  var LABEL = __CV_LABEL__;
  var TOKEN = __CV_TOKEN__;
  // This document's own mark: the host knows a new document of the window by it.
  var DOC = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var ENV = Object.freeze(__CV_ENV__);
  var pending = new Map();
  // Ids start at a random point per document: an answer still on its way to the document
  // before a reload must not settle a call of the new one that happens to share its number.
  var nextId = 1 + Math.floor(Math.random() * 1e9);
  var sinks = [];
  var bridge = null;
  var queue = [];

  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  // Answers settle in the order they arrive, also when one of them is fetched as a body.
  var settled = Promise.resolve();
  function inTurn(step) {
    settled = settled.then(step).catch(function () {});
  }
  function take(id) {
    var p = pending.get(id);
    if (p) pending.delete(id);
    return p;
  }
  // A list whose every element is a byte, as bytes; null for any other value (the answer of a
  // bytes call that came as JSON, a byte argument given as a list).
  function byteArray(value) {
    if (!Array.isArray(value)) return null;
    var out = new Uint8Array(value.length);
    for (var i = 0; i < value.length; i++) {
      var b = value[i];
      if (typeof b !== 'number' || (b & 255) !== b) return null;
      out[i] = b;
    }
    return out;
  }
  function settleBytes(p, value) {
    var bytes = byteArray(value);
    if (bytes) p.resolve(bytes); else p.reject('command ' + p.cmd + ': the answer is not bytes');
  }
  function numbers(buffer) {
    var bytes = new Uint8Array(buffer), out = new Array(bytes.length);
    for (var i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  }
  // A body of a known length read into one value of that length as it arrives: the copy overlaps
  // the transfer, and no second whole-body buffer is made. `whole` reads a body of unknown length.
  function readSized(response, whole, make, put) {
    var size = Number(response.headers.get('Content-Length'));
    if (!response.body || !(size >= 0)) return response.arrayBuffer().then(whole);
    var out = make(size), at = 0, reader = response.body.getReader();
    function next() {
      return reader.read().then(function (step) {
        if (step.done) {
          if (at !== size) throw new Error('the body ended after ' + at + ' of ' + size + ' bytes');
          return out;
        }
        var chunk = step.value;
        if (at + chunk.length > size) throw new Error('the body is longer than ' + size + ' bytes');
        put(out, chunk, at);
        at += chunk.length;
        return next();
      });
    }
    return next();
  }
  // The list of numbers of `invoke`'s contract.
  function streamedNumbers(response) {
    return readSized(response, numbers, function (n) { return new Array(n); }, function (out, chunk, at) {
      for (var i = 0, n = chunk.length; i < n; i++) out[at + i] = chunk[i];
    });
  }
  function streamedBytes(response) {
    return readSized(response, function (b) { return new Uint8Array(b); },
      function (n) { return new Uint8Array(n); }, function (out, chunk, at) { out.set(chunk, at); });
  }

  new QWebChannel(transport, function (channel) {
    bridge = channel.objects.corvane_bridge;
    var parts = new Map();
    bridge.replyPart.connect(function (id, part) {
      var list = parts.get(id);
      if (list) list.push(part); else parts.set(id, [part]);
    });
    bridge.reply.connect(function (id, ok, json) {
      var list = parts.get(id);
      if (list) {
        parts.delete(id);
        list.push(json);
        json = list.join('');
      }
      var p = take(id);
      if (!p) return;
      inTurn(function () {
        var value = parse(json);
        if (!ok) p.reject(typeof value === 'string' ? value : String(json));
        else if (p.bytes) settleBytes(p, value);
        else p.resolve(value);
      });
    });
    bridge.replyBody.connect(function (id, path, kind) {
      var p = take(id);
      if (!p) return;
      var body = fetch(path, { cache: 'no-store', credentials: 'omit' }).then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        // A bytes call takes the body as it is: no list of numbers in between.
        if (kind === 'bytes') return p.bytes ? streamedBytes(r) : streamedNumbers(r);
        return kind === 'text' ? r.text() : r.text().then(parse);
      });
      inTurn(function () {
        return body.then(function (value) {
          if (p.bytes && !(value instanceof Uint8Array)) settleBytes(p, value); else p.resolve(value);
        }, function (e) {
          p.reject('the answer could not be read: ' + String(e && e.message || e));
        });
      });
    });
    bridge.event.connect(function (name, json) {
      var payload = parse(json);
      sinks.slice().forEach(function (sink) {
        try { sink(name, payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    });
    var waiting = queue;
    queue = null;
    waiting.forEach(function (m) { bridge.post(m[0], m[1]); });
  });

  // Byte arguments from this size on are posted to the resource server beside the call: a list
  // of numbers in the call's JSON costs the page, the channel and the host's UI thread several
  // times its size.
  var UPLOAD_FROM = 65536, UPLOAD_MAX = __CV_UPLOAD_MAX__;
  // A byte argument: a Uint8Array, or a long list whose every element is a byte.
  function asBytes(v) {
    if (v instanceof Uint8Array) return v;
    if (!Array.isArray(v) || v.length < UPLOAD_FROM || v.length > UPLOAD_MAX) return null;
    return byteArray(v);
  }
  function upload(bytes) {
    // As a Blob the engine hands the body to its network service by reference; as the array
    // itself it copies the bytes into the request's message first (20 MiB: twice as long).
    return fetch(__CV_UPLOAD_PATH__, {
      method: 'POST', cache: 'no-store', credentials: 'omit', body: new Blob([bytes]),
      headers: { __CV_UPLOAD_HEADER__: TOKEN, 'Content-Type': 'application/octet-stream' }
    }).then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    });
  }
  function send(id, text) {
    if (bridge) bridge.post(id, text); else queue.push([id, text]);
  }
  // Calls reach the host in the order they were made, also while one waits for its bytes.
  var waiting = null;
  function later(id, made) {
    var step = (waiting || Promise.resolve()).then(made).then(function (text) { send(id, text); }, function (e) {
      var p = take(id);
      if (p) p.reject(String(e && e.message || e));
    });
    waiting = step;
    step.then(function () { if (waiting === step) waiting = null; });
  }

  function invoke(cmd, args) {
    return request(cmd, args, false);
  }
  // The same call, answered with a Uint8Array: for commands that answer bytes.
  function invokeBytes(cmd, args) {
    return request(cmd, args, true);
  }
  function request(cmd, args, bytes) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var call = { token: TOKEN, doc: DOC, cmd: String(cmd), args: args === undefined ? {} : args };
      var posts = [];
      if (args && typeof args === 'object' && !Array.isArray(args)) {
        var plain = null;
        Object.keys(args).forEach(function (key) {
          var bytes = asBytes(args[key]);
          if (!bytes) return;
          if (!plain) plain = Object.assign({}, args);
          if (bytes.length < UPLOAD_FROM || bytes.length > UPLOAD_MAX) {
            plain[key] = Array.from(bytes);
          } else {
            delete plain[key];
            posts.push([key, bytes]);
          }
        });
        if (plain) call.args = plain;
      }
      var text;
      try {
        text = JSON.stringify(call);
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, bytes: bytes, cmd: call.cmd });
      if (!posts.length && !waiting) { send(id, text); return; }
      later(id, function () {
        if (!posts.length) return text;
        var uploads = {};
        return posts.reduce(function (ahead, post) {
          return ahead.then(function () { return upload(post[1]); }).then(function (ref) { uploads[post[0]] = ref; });
        }, Promise.resolve()).catch(function () {
          // Not taken beside the call (the server's room for waiting bytes is full): the rest go
          // in the call; those already posted are named, so their room is freed when taken.
          posts.forEach(function (post) {
            if (!Object.prototype.hasOwnProperty.call(uploads, post[0])) call.args[post[0]] = Array.from(post[1]);
          });
        }).then(function () {
          if (Object.keys(uploads).length) call.uploads = uploads;
          return JSON.stringify(call);
        });
      });
    });
  }

  function ping() {
    return new Promise(function (resolve, reject) {
      if (!bridge) { reject('the channel is not ready'); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      bridge.ping(id);
    });
  }

  function addEventSink(sink) {
    if (typeof sink === 'function') sinks.push(sink);
  }

  Object.defineProperty(window, '__CORVANE_INTERNALS__', {
    value: Object.freeze({ label: LABEL, env: ENV, invoke: invoke, invokeBytes: invokeBytes, addEventSink: addEventSink, ping: ping }),
    writable: false, configurable: false, enumerable: false
  });

  // The engine's own boxes would hold every window while open and carry its English title: the
  // page's alert, confirm and prompt (a library's, say) are the host's dialogs. An alert does not
  // wait for its box; a question waits for the member's answer, as the engine's box would make it.
  function askHost(kind, message, value) {
    try {
      var x = new XMLHttpRequest();
      x.open('POST', __CV_DIALOG_PATH__, false);
      x.setRequestHeader(__CV_UPLOAD_HEADER__, TOKEN);
      x.setRequestHeader('Content-Type', 'application/json');
      x.send(JSON.stringify({ kind: kind, message: message, value: value }));
      return x.status === 200 ? parse(x.responseText) : null;
    } catch (e) {
      return null;
    }
  }
  function textOf(v) { return v === undefined ? '' : String(v); }
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: textOf(message) }).catch(function () {});
  };
  window.confirm = function (message) { return askHost('confirm', textOf(message), '') === true; };
  window.prompt = function (message, value) {
    var answer = askHost('prompt', textOf(message), textOf(value));
    return typeof answer === 'string' ? answer : null;
  };

  if (__CV_OPEN_LINKS__) {
    var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
    window.addEventListener('click', function (e) {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      var node = e.composedPath ? e.composedPath()[0] : e.target;
      while (node && !(node.tagName === 'A' && node.hasAttribute && node.hasAttribute('href'))) node = node.parentNode;
      if (!node) return;
      var url;
      try { url = new URL(node.href, window.location.href); } catch (err) { return; }
      if (schemes.indexOf(url.protocol) < 0) return;
      if (node.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
      e.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
    });
  }
})();
)JS";

}  // namespace corvane::shell::qt
