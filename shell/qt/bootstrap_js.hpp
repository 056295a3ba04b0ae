#pragma once
// The page script every top-level page of the application's origin gets at document creation:
// Qt's web channel client, kept private, then the one object the front end talks to.
namespace corvane::shell::qt {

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
  var ENV = Object.freeze(__CV_ENV__);
  var pending = new Map();
  var nextId = 1;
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
  function numbers(buffer) {
    var bytes = new Uint8Array(buffer), out = new Array(bytes.length);
    for (var i = 0; i < bytes.length; i++) out[i] = bytes[i];
    return out;
  }
  // The list of numbers filled while the body still arrives: the copy overlaps the transfer.
  function streamedNumbers(response) {
    var size = Number(response.headers.get('Content-Length'));
    if (!response.body || !(size >= 0)) return response.arrayBuffer().then(numbers);
    var out = new Array(size), at = 0, reader = response.body.getReader();
    function next() {
      return reader.read().then(function (step) {
        if (step.done) {
          if (at !== size) throw new Error('the body ended after ' + at + ' of ' + size + ' bytes');
          return out;
        }
        var chunk = step.value, n = chunk.length;
        if (at + n > size) throw new Error('the body is longer than ' + size + ' bytes');
        for (var i = 0; i < n; i++) out[at + i] = chunk[i];
        at += n;
        return next();
      });
    }
    return next();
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
        if (ok) p.resolve(value); else p.reject(typeof value === 'string' ? value : String(json));
      });
    });
    bridge.replyBody.connect(function (id, path, kind) {
      var p = take(id);
      if (!p) return;
      var body = fetch(path, { cache: 'no-store', credentials: 'omit' }).then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        if (kind === 'bytes') return streamedNumbers(r);
        return kind === 'text' ? r.text() : r.text().then(parse);
      });
      inTurn(function () {
        return body.then(p.resolve, function (e) {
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

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ token: TOKEN, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      if (bridge) bridge.post(id, text); else queue.push([id, text]);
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
    value: Object.freeze({ label: LABEL, env: ENV, invoke: invoke, addEventSink: addEventSink, ping: ping }),
    writable: false, configurable: false, enumerable: false
  });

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
