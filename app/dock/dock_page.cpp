/*
 * Holds the dock's whole browser page as one constant text: style, markup and script. The script
 * polls the state at once and then each second, and hands the same object to the four draw
 * functions; a failed poll rewrites only the top panel. A button press posts its number and polls
 * again, so the result shows without waiting for the next second. For a note, the first non-blank
 * input fetches a moment, and Enter waits for that fetch if it is still running, then posts text
 * and moment together. The note thus lands where typing began, not where it ended.
 */
#include "app/dock/dock_page.hpp"

namespace montaro::dock {
namespace {

// clang-format off
constexpr std::string_view k_page = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Montaro</title>
<style>
*{box-sizing:border-box}
body{margin:0;padding:8px;min-width:200px;background:#1b1d23;color:#e9eaee;font:13px/1.35 "Segoe UI",sans-serif}
.panel{background:#25282f;border-radius:7px}
#top{display:flex;align-items:center;gap:8px;padding:8px 10px}
#dot{flex:none;width:10px;height:10px;border-radius:50%;background:#6d7380}
#dot.rec{background:#ff4d4f;animation:glow 1.6s infinite}
#dot.fine{background:#3ccf8e}
#dot.warn{background:#f2b84b}
#dot.off{background:#6d7380}
@keyframes glow{0%,100%{box-shadow:0 0 0 0 rgba(255,77,79,.7)}50%{box-shadow:0 0 0 6px rgba(255,77,79,0)}}
#lines{flex:1;min-width:0}
#main,#sub{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#sub{color:#9ba1ad}
#clock{font-weight:bold;font-variant-numeric:tabular-nums}
#live{display:none;background:#9146ff;color:#fff;font-weight:bold;font-size:10.5px;padding:2px 6px;border-radius:4px}
#live.on{display:inline-block}
#buttons{display:grid;grid-template-columns:repeat(auto-fill,minmax(104px,1fr));gap:6px;margin:8px 0}
button{background:#2d3139;color:#e9eaee;border:1px solid #383c46;border-radius:7px;font:inherit;cursor:pointer}
button:hover{background:#353a44}
button:active{transform:scale(.97)}
button:disabled{opacity:.45}
#buttons button{min-height:46px;padding:5px 8px;text-align:left;border-left-width:5px}
#buttons button.dim{opacity:.55}
#buttons button.flash{background:#3f4552}
.label{display:block;font-weight:bold;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.key{display:block;font:11px monospace;color:#9ba1ad}
#noterow{display:flex;gap:6px;align-items:center}
#note{flex:1;min-width:0;background:#25282f;color:#e9eaee;border:1px solid #383c46;border-radius:7px;padding:7px 8px;font:inherit}
#note:focus{outline:none;border-color:#2f7de1}
#chip{flex:none;color:#9ba1ad;font-size:11px;font-variant-numeric:tabular-nums}
#message{min-height:18px;margin:6px 0}
#message.ok{color:#3ccf8e}
#message.bad{color:#ff6b6b}
h2{margin:8px 0 4px;font-size:10.5px;text-transform:uppercase;letter-spacing:.12em;color:#6d7380}
#recent{display:flex;flex-direction:column;gap:4px}
.row{display:flex;gap:8px;align-items:flex-start;padding:6px 8px}
.row .rdot{flex:none;width:8px;height:8px;border-radius:50%;margin-top:4px}
.row .body{flex:1;min-width:0}
.row .where{color:#9ba1ad;font-size:11px}
.row .where.waiting{color:#f2b84b}
.row .ago{flex:none;color:#6d7380;font-size:11px}
.empty{color:#6d7380}
#foot{display:flex;justify-content:space-between;align-items:center;margin-top:8px;color:#9ba1ad}
#check{padding:4px 10px;display:none}
#check.on{display:inline-block}
</style>
</head>
<body>
<div id="top" class="panel"><span id="dot"></span><div id="lines"><div id="main">Connecting to Montaro…</div><div id="sub"></div></div><span id="live">LIVE</span></div>
<div id="buttons"></div>
<div id="noterow"><input id="note" type="text" maxlength="500" autocomplete="off" placeholder="Note at this moment… (Enter saves)"><span id="chip"></span></div>
<div id="message"></div>
<h2>Recent marks</h2>
<div id="recent"></div>
<div id="foot"><span id="twitch"></span><button id="check" type="button">Check clips</button></div>
<script>
"use strict";
(function () {
  // Everything from the program goes in as text (textContent), never as markup.
  var base = location.pathname.replace(/\/dock$/, "").replace(/\/$/, "");
  var state = null, buttonsKey = null, moment = null, asking = null, messageTimer = null;
  var colours = {Blue:"#2f7de1",Cyan:"#22b8cf",Green:"#2fb36b",Yellow:"#e8c22b",Red:"#e5484d",
    Pink:"#e86fb0",Purple:"#8e5de8",Fuchsia:"#c43bd1",Rose:"#f08a9b",Lavender:"#b6a3f0",
    Sky:"#7cc4f2",Mint:"#7fe0b8",Lemon:"#f2ea7c",Sand:"#d6b98a",Cocoa:"#8a5a3c",Cream:"#f2e8cf"};
  function $(id) { return document.getElementById(id); }
  function colour(name) { return Object.prototype.hasOwnProperty.call(colours, name) ? colours[name] : "#888"; }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function clock(ms) {
    var s = Math.floor(ms / 1000), h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, r = s % 60;
    return h !== 0 ? h + ":" + two(m) + ":" + two(r) : m + ":" + two(r);
  }
  function ago(ms) {
    var s = Math.max(0, Math.round((Date.now() - ms) / 1000));
    if (s < 60) return "now";
    if (s < 3600) return Math.floor(s / 60) + " min";
    if (s < 86400) return Math.floor(s / 3600) + " h";
    return Math.floor(s / 86400) + " d";
  }
  function flagCount(n, one, many) { return n + (n === 1 ? one : many); }
  function showMessage(text, ok) {
    var m = $("message");
    m.textContent = text;
    m.className = ok ? "ok" : "bad";
    if (messageTimer) clearTimeout(messageTimer);
    messageTimer = setTimeout(function () { m.textContent = ""; m.className = ""; }, 6000);
  }
  function post(path, body) {
    var init = {method: "POST", cache: "no-store"};
    if (body !== undefined) {
      init.headers = {"Content-Type": "application/json"};
      init.body = JSON.stringify(body);
    }
    return fetch(base + path, init).then(function (r) {
      return r.text().then(function (t) {
        if (!r.ok) throw new Error(t || "Montaro answered " + r.status);
        return t;
      });
    });
  }
  function drawTop(s) {
    var dot = $("dot"), main = $("main"), sub = $("sub");
    $("live").className = s.streaming ? "on" : "";
    main.textContent = "";
    if (!s.enabled) {
      dot.className = "off"; main.textContent = "OBS flags are off";
      sub.textContent = "Switch them on in Montaro › Settings › Recording.";
    } else if (!s.connected) {
      dot.className = "warn"; main.textContent = "Not connected to OBS";
      sub.textContent = s.error || "Connecting…";
    } else if (s.streaming && !s.recording) {
      dot.className = "rec"; main.textContent = "Streaming, not recording";
      sub.textContent = flagCount(s.streamFlags, " flag", " flags") +
        " on the stream · choose its video in Montaro once you've downloaded it";
    } else if (!s.recording) {
      dot.className = "fine"; main.textContent = "Not recording";
      sub.textContent = "Flags work while OBS records or streams.";
    } else {
      dot.className = "rec";
      main.appendChild(document.createTextNode("Recording "));
      main.appendChild(el("span", "", s.fileStart === null ? "…" : clock(Date.now() - s.fileStart))).id = "clock";
      sub.textContent = (s.file === null ? "file name known when it stops" : s.file) + " · " +
        flagCount(s.flags, " flag", " flags");
    }
  }
  function press(button, n) {
    button.disabled = true;
    post("/do/" + n).then(function (t) {
      showMessage(t, true);
      button.classList.add("flash");
      setTimeout(function () { button.classList.remove("flash"); }, 250);
    }, function (e) { showMessage(e.message, false); }).then(function () {
      button.disabled = false;
      poll();
    });
  }
  function drawButtons(s) {
    var key = JSON.stringify(s.buttons), grid = $("buttons");
    if (key !== buttonsKey) {
      buttonsKey = key;
      grid.textContent = "";
      s.buttons.forEach(function (b) {
        var button = el("button");
        button.type = "button";
        button.dataset.action = b.action;
        button.appendChild(el("span", "label", b.label));
        button.appendChild(el("span", "key", b.key === "" ? "no key" : b.key));
        if (b.action === "undo") {
          button.style.borderLeftColor = "#383c46";
          button.title = "Remove the newest flag (made in the last 15 minutes)";
        } else {
          button.style.borderLeftColor = colour(b.color);
          button.title = "Flag this moment as “" + b.label + "” (" + b.color + " marker)";
        }
        button.addEventListener("click", function () { press(button, b.n); });
        grid.appendChild(button);
      });
    }
    var idle = !s.connected || (!s.recording && !s.streaming);
    Array.prototype.forEach.call(grid.children, function (button) {
      button.classList.toggle("dim", idle && button.dataset.action !== "undo");
    });
  }
  function drawRecent(s) {
    var list = $("recent");
    list.textContent = "";
    if (s.recent.length === 0) {
      list.appendChild(el("div", "empty", "No flags or clips yet. Press a button while OBS records."));
      return;
    }
    s.recent.forEach(function (item) {
      var row = el("div", "row panel"), dot = el("span", "rdot"), body = el("div", "body");
      dot.style.background = colour(item.color);
      body.appendChild(el("div", "", (item.kind === "clip" ? "Clip: " : "") + item.text));
      var where = [];
      if (item.at !== null) where.push(clock(item.at));
      if (item.file !== null) where.push(item.file);
      var line = where.join(" in ");
      if (line !== "") line += " · ";
      if (item.placed) line += "✓ ";
      body.appendChild(el("div", item.placed ? "where" : "where waiting", line + item.state));
      row.appendChild(dot);
      row.appendChild(body);
      row.appendChild(el("span", "ago", ago(item.when)));
      list.appendChild(row);
    });
  }
  function drawFoot(s) {
    if (s.twitch !== null) {
      $("twitch").textContent = "Twitch: " + s.twitch;
      $("check").className = "on";
    } else {
      $("twitch").textContent = "Twitch clips: connect in Montaro › Settings";
      $("check").className = "";
    }
  }
  function offline(text) {
    $("dot").className = "warn";
    $("main").textContent = "Montaro isn't answering";
    $("sub").textContent = text;
  }
  function poll() {
    fetch(base + "/api/state", {cache: "no-store"}).then(function (r) {
      if (r.status === 404) throw new Error("This dock's link is out of date. Copy it again from Montaro › Settings › Recording.");
      if (!r.ok) throw new Error("Montaro answered " + r.status + ".");
      return r.json();
    }, function () {
      throw new Error("Is Montaro running, with OBS flags on? This dock reconnects by itself.");
    }).then(function (s) {
      state = s;
      drawTop(s); drawButtons(s); drawRecent(s); drawFoot(s);
    }, function (e) { offline(e.message); });
  }
  function clearMoment() { moment = null; $("chip").textContent = ""; }
  function askMoment() {
    asking = post("/api/moment").then(function (t) {
      moment = JSON.parse(t);
      $("chip").textContent = "at " + clock(moment.atMs);
    }, function (e) {
      clearMoment();
      showMessage(e.message, false);
    }).then(function () { asking = null; });
    return asking;
  }
  var note = $("note");
  note.addEventListener("input", function () {
    if (note.value.trim() === "") { clearMoment(); return; }
    if (moment === null && asking === null) askMoment();
  });
  note.addEventListener("keydown", function (event) {
    if (event.key === "Escape") {
      note.value = "";
      clearMoment();
      return;
    }
    if (event.key !== "Enter" || note.value.trim() === "") return;
    event.preventDefault();
    var wait = asking !== null ? asking : (moment === null ? askMoment() : Promise.resolve());
    wait.then(function () {
      if (moment === null) return;
      return post("/api/note", {text: note.value, moment: moment}).then(function (t) {
        showMessage(t, true);
        note.value = "";
        clearMoment();
      }, function (e) { showMessage(e.message, false); }).then(poll);
    });
  });
  $("check").addEventListener("click", function () {
    post("/api/clips").then(function (t) { showMessage(t, true); },
      function (e) { showMessage(e.message, false); });
  });
  poll();
  setInterval(poll, 1000);
})();
</script>
</body>
</html>
)page";
// clang-format on

}  // namespace

// The view points at static storage, so it stays valid for the program's whole life. The script
// finds its own link by cutting "/dock" and then a final slash from the address path:
// "/t/abc/dock", "/t/abc/" and "/t/abc" all give "/t/abc", which it puts before each request.
// Buttons are rebuilt only when their JSON changes, so a disabled or flashing button outlives the
// polls. The script reads the state reply by key name and tests several values with "=== null", so
// renaming or dropping a key there needs a change here too. The text must not contain the raw
// string's end mark.
std::string_view dock_page() { return k_page; }

}  // namespace montaro::dock
