/*
 * Builds the page-side bridge by filling the template's two markers with the per-run nonce and the
 * shell's own origin, and makes that nonce from the kernel's random source. The script installs
 * itself only in a top-level document whose origin equals the filled-in text. Its invoke posts
 * JSON carrying the secret to the "qebo" message handler. Its dispatch runs listener handlers only
 * when the native side passes the same secret back, so one nonce value serves both directions.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>
#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace shell {

namespace {

// listen subscribes with target 'any', which the events handler stores as an empty target, so the
// page hears events emitted to any window; unlisten deletes the local handler first, so a second
// call resolves without asking the native side again.
constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.qebo;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);
  var secret = @SECRET@;
  var listeners = new Map();

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(command, args) {
    if (typeof command !== 'string' || command.length === 0)
      return Promise.reject('Command name must be a non-empty text');
    var message;
    try {
      message = JSON.stringify({ secret: secret, command: command, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('Command ' + command + ': arguments are not JSON: ' + errorText(e));
    }
    return post(message).then(
      function (reply) { return typeof reply === 'string' ? JSON.parse(reply) : reply; },
      function (e) { throw errorText(e); });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    return invoke('event:listen', { event: event, target: 'any' }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('event:unlisten', { event: event, id: id });
      };
    });
  }

  function emit(event, payload) {
    return invoke('event:emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function dispatch(key, batch) {
    if (key !== secret || !Array.isArray(batch)) return;
    for (var i = 0; i < batch.length; i++) {
      var item = batch[i];
      for (var j = 0; j < item.ids.length; j++) {
        var l = listeners.get(item.ids[j]);
        if (!l || l.event !== item.event) continue;
        try {
          l.handler({ event: item.event, id: item.ids[j], payload: item.payload });
        } catch (e) {
          console.error('[Shell] listener of ' + item.event + ' failed:', e);
        }
      }
    }
  }

  Object.defineProperty(window, '__QEBO_SHELL_IPC__', {
    value: Object.freeze({ dispatch: dispatch }), enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__QEBO_SHELL__', {
    value: Object.freeze({ isDesktopShell: true, invoke: invoke, listen: listen, emit: emit }),
    enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view nonce, std::string_view own_origin) {
    std::string source(kSource);
    auto put = [&](std::string_view mark, std::string_view text) {
        auto at = source.find(mark);
        // Each marker becomes a JSON string literal, quotes and escapes included, which JavaScript
        // also reads as one string, so the nonce and origin land as single string values whatever
        // characters they hold.
        source.replace(at, mark.size(), nlohmann::json(std::string(text)).dump());
    };
    put("@SECRET@", nonce);
    put("@ORIGIN@", own_origin);
    return source;
}

std::string make_nonce() {
    std::uint8_t bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may return fewer bytes than asked, or -1 when interrupted; the loop keeps
        // asking until all 16 bytes are filled.
        auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string out;
    char buf[3];
    for (auto b : bytes) {
        // Two lowercase hex digits per byte, so 16 bytes give a 32-character secret; buf holds
        // both digits and the terminating NUL.
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

}  // namespace shell
