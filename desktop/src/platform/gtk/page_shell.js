// The page side of the native bridge. The GTK backend embeds this file verbatim and injects it as a
// document-start user script into the top frame, so it runs before any script of the page.
//
// It defines window.__orvexShell, frozen and not replaceable:
//   invoke(cmd, args)  -> Promise   posts JSON {id, cmd, args} to the "orvex" script message handler
//   listen(event, fn)  -> Promise<unlisten>   registers with the core command "event:listen"
//   __answer({id, ok, payload})   evaluated by the native side to settle one invoke
//   __emit({event, payload})      evaluated by the native side to deliver one event
// The last two take one object so that the native side's scripts are a call with one JSON
// argument, which the engine runs without compiling a new program for each (see page_bridge.h).
// docs/page-bridge.md describes the contract in full.
(function () {
  "use strict";

  if (Object.prototype.hasOwnProperty.call(window, "__orvexShell")) {
    return;
  }

  // id -> {resolve, reject} of every invoke still waiting for its answer.
  var pending = new Map();
  // event name -> array of registration records {handler}; a record object, not the bare
  // function, is what an unlisten removes, so the same function registered twice is two entries.
  var listeners = new Map();
  var nextId = 1;

  function errorText(error) {
    if (typeof error === "string") {
      return error;
    }
    if (error && typeof error.message === "string") {
      return error.message;
    }
    return String(error);
  }

  function post(text) {
    var webkit = window.webkit;
    var handler = webkit && webkit.messageHandlers && webkit.messageHandlers.orvex;
    if (!handler || typeof handler.postMessage !== "function") {
      throw new Error("the native message handler \"orvex\" is not available");
    }
    handler.postMessage(text);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId;
      nextId += 1;
      var message;
      try {
        message = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(errorText(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (error) {
        pending.delete(id);
        reject(errorText(error));
      }
    });
  }

  function answer(message) {
    var id = message.id;
    var ok = message.ok;
    var payload = message.payload;
    var entry = pending.get(id);
    if (entry === undefined) {
      return;
    }
    pending.delete(id);
    if (ok === true) {
      entry.resolve(payload === undefined ? null : payload);
    } else {
      entry.reject(payload);
    }
  }

  function listen(event, handler) {
    var name = String(event);
    if (typeof handler !== "function") {
      return Promise.reject("listen needs a handler function");
    }
    return invoke("event:listen", { event: name }).then(function () {
      var record = { handler: handler };
      var table = listeners.get(name);
      if (table === undefined) {
        table = [];
        listeners.set(name, table);
      }
      table.push(record);
      var removed = false;
      return function unlisten() {
        if (removed) {
          return;
        }
        removed = true;
        var current = listeners.get(name);
        if (current !== undefined) {
          var index = current.indexOf(record);
          if (index >= 0) {
            current.splice(index, 1);
          }
          if (current.length === 0) {
            listeners.delete(name);
          }
        }
        // The local table no longer delivers to this handler whatever the native side answers.
        invoke("event:unlisten", { event: name }).catch(function () {});
      };
    });
  }

  function emit(message) {
    var payload = message.payload;
    var table = listeners.get(String(message.event));
    if (table === undefined) {
      return;
    }
    // A copy, so a handler that unlistens (or listens) while being called does not disturb the
    // round.
    var round = table.slice();
    for (var i = 0; i < round.length; i += 1) {
      try {
        round[i].handler(payload);
      } catch (error) {
        // One faulty handler must not keep the event from the others.
        if (typeof console !== "undefined" && console.error) {
          console.error(error);
        }
      }
    }
  }

  Object.defineProperty(window, "__orvexShell", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      __answer: answer,
      __emit: emit,
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
