// Plays the native side of the page bridge inside the browser, for page tests. Injected before
// the real page shell script, it provides window.webkit.messageHandlers.orvex.postMessage and
// answers through window.__orvexShell.__answer, as the GTK backend does. The test scripts it
// through window.__standIn (set up from window.__standInConfig).
(function () {
  "use strict";
  var config = window.__standInConfig || {};
  var RECORD_COMMANDS = ["get_snapshot", "connect_assistant", "start_assistant", "stop_assistant", "restart_assistant", "set_auto_launch"];
  var NULL_COMMANDS = ["open_workbench", "open_logs", "copy_diagnostics"];

  var standIn = {
    // What record-returning commands answer with.
    record: config.record,
    // cmd -> {ok, payload}: a fixed answer instead of the default.
    answers: config.answers || {},
    // Commands whose answers wait for release(cmd).
    hold: config.hold || [],
    held: [],
    calls: [],
    listening: {},
    release: function (cmd) {
      var kept = [];
      standIn.held.forEach(function (message) {
        if (message.cmd === cmd) {
          deliver(message);
        } else {
          kept.push(message);
        }
      });
      standIn.held = kept;
    },
    emit: function (record) {
      window.__orvexShell.__emit({ event: "assistant:snapshot-changed", payload: record });
    },
  };

  function reply(cmd, args) {
    if (cmd === "event:listen" || cmd === "event:unlisten") {
      var count = standIn.listening[args.event] || 0;
      standIn.listening[args.event] = cmd === "event:listen" ? count + 1 : count - 1;
      return [true, null];
    }
    if (Object.prototype.hasOwnProperty.call(standIn.answers, cmd)) {
      return [standIn.answers[cmd].ok, standIn.answers[cmd].payload];
    }
    if (NULL_COMMANDS.indexOf(cmd) >= 0) {
      return [true, null];
    }
    if (RECORD_COMMANDS.indexOf(cmd) < 0) {
      return [false, "command " + cmd + " not found"];
    }
    if (cmd === "set_auto_launch") {
      standIn.record = Object.assign({}, standIn.record, { autoLaunch: args.enabled });
    }
    return [true, standIn.record];
  }

  function deliver(message) {
    var answer = reply(message.cmd, message.args);
    window.__orvexShell.__answer({ id: message.id, ok: answer[0], payload: answer[1] });
  }

  window.webkit = {
    messageHandlers: {
      orvex: {
        postMessage: function (text) {
          var message = JSON.parse(text);
          standIn.calls.push({ cmd: message.cmd, args: message.args });
          if (standIn.hold.indexOf(message.cmd) >= 0) {
            standIn.held.push(message);
            return;
          }
          // The native side answers later, never inside postMessage.
          setTimeout(function () {
            deliver(message);
          }, 0);
        },
      },
    },
  };
  window.__standIn = standIn;

  // Every policy violation, so a test can assert there were none.
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", function (event) {
    window.__cspViolations.push(event.violatedDirective + " " + event.blockedURI);
  });
})();
