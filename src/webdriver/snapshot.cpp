/*
 * Captures an element and what lies below it in one script call, then answers questions about
 * text, tags, classes and tree from that capture without asking the driver again. The script
 * library measures the page and returns a JSON tree; PageSnapshot checks and holds it, and
 * SnapElement is a cursor into it: a shared tree, a node and a path of child indexes. When a live
 * element is needed, element_tested follows the path in the page and compares the result with the
 * capture. The functions further down join several page steps, such as checking a watched list and
 * pressing a button, into single scripts.
 */
#include "webdriver/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "webdriver/error.h"
#include "webdriver/wait.h"

namespace lq::webdriver {

using nlohmann::json;

namespace {

// The page side, run afresh by every command (nothing is left in the page).
// Whether an element is shown follows the rules of the driver's displayed
// command (display up the tree, details, visibility, opacity, a positive
// size of itself or a child, overflow of its containers); text nodes count
// as the driver's text command counts them: zero-width marks dropped, line
// ends made one, white-space collapsed or kept by the element's style, and
// only those of shown elements.
const char* kLibrary = R"JS(
var lq = (function () {
  var HTML = 'http://www.w3.org/1999/xhtml';
  var doc = document, htmlElem = doc.documentElement, bodyElem = doc.body;
  var misfit = doc.compatMode !== 'CSS1Compat';
  var styles = new Map(), rects = new Map(), shownMemo = new Map(), dispMemo = new Map(), opMemo = new Map(),
      sizeMemo = new Map();
  function up(e) { return String(e.tagName || '').toUpperCase(); }
  function st(e) {
    var s = styles.get(e);
    if (!s) { s = getComputedStyle(e); styles.set(e, s); }
    return s;
  }
  function parentElem(n) {
    var p = n.parentNode;
    while (p && p.nodeType !== 1 && p.nodeType !== 9 && p.nodeType !== 11) p = p.parentNode;
    return p && p.nodeType === 1 ? p : null;
  }
  function displayed(e) {
    if (dispMemo.has(e)) return dispMemo.get(e);
    var r;
    var s = st(e);
    if (s.display === 'none') {
      r = false;
    } else {
      var p = e.parentNode;
      if (!p) r = false;
      else if (p.nodeType === 9) r = true;
      else if (p.nodeType === 11) { misfit = true; r = true; }
      else if (p.nodeType !== 1) r = false;
      else if (p.shadowRoot) { misfit = true; r = displayed(p); }
      else if (up(p) === 'DETAILS' && !p.open && up(e) !== 'SUMMARY') r = false;
      else r = displayed(p);
    }
    dispMemo.set(e, r);
    return r;
  }
  function opacity(e) {
    if (opMemo.has(e)) return opMemo.get(e);
    var o = 1, v = st(e).opacity;
    if (v) o = Number(v);
    var p = parentElem(e);
    if (p) o = o * opacity(p);
    opMemo.set(e, o);
    return o;
  }
  function rect(e) {
    var r = rects.get(e);
    if (r) return r;
    if (e === htmlElem) {
      var v = doc.compatMode === 'CSS1Compat' ? htmlElem : bodyElem;
      r = {left: 0, top: 0, width: v.clientWidth, height: v.clientHeight};
    } else {
      var b = e.getBoundingClientRect();
      r = {left: b.left, top: b.top, width: b.right - b.left, height: b.bottom - b.top};
    }
    r.right = r.left + r.width;
    r.bottom = r.top + r.height;
    rects.set(e, r);
    return r;
  }
  function positiveSize(e) {
    if (sizeMemo.has(e)) return sizeMemo.get(e);
    var r = rect(e), ok;
    if (r.height > 0 && r.width > 0) ok = true;
    else if (up(e) === 'PATH' && (r.height > 0 || r.width > 0)) {
      var w = st(e).strokeWidth;
      ok = !!w && parseInt(w, 10) > 0;
    } else {
      ok = false;
      if (st(e).overflow !== 'hidden') {
        for (var n = e.firstChild; n; n = n.nextSibling) {
          if (n.nodeType === 3 || (n.nodeType === 1 && positiveSize(n))) { ok = true; break; }
        }
      }
    }
    sizeMemo.set(e, ok);
    return ok;
  }
  var NONE = 0, HIDDEN = 1, SCROLL = 2;
  function overflowState(elem) {
    var region = rect(elem);
    var htmlOverflow = st(htmlElem).overflow;
    var fixed = false;
    function overflowParent(e) {
      var position = st(e).position;
      if (position === 'fixed') { fixed = true; return e === htmlElem ? null : htmlElem; }
      var p = parentElem(e);
      while (p && !canBeOverflowed(p)) p = parentElem(p);
      return p;
      function canBeOverflowed(c) {
        if (c === htmlElem) return true;
        var d = st(c).display;
        if (d.indexOf('inline') === 0 || d === 'contents') return false;
        if (position === 'absolute' && st(c).position === 'static') return false;
        return true;
      }
    }
    function overflowStyles(e) {
      var o = e;
      if (htmlOverflow === 'visible') {
        if (e === htmlElem && bodyElem) o = bodyElem;
        else if (e === bodyElem) return {x: 'visible', y: 'visible'};
      }
      var r = {x: st(o).overflowX, y: st(o).overflowY};
      if (e === htmlElem) {
        r.x = r.x === 'visible' ? 'auto' : r.x;
        r.y = r.y === 'visible' ? 'auto' : r.y;
      }
      return r;
    }
    function scroll(e) {
      if (e === htmlElem) {
        var se = doc.compatMode === 'CSS1Compat' ? htmlElem : bodyElem;
        return {x: window.pageXOffset || se.scrollLeft, y: window.pageYOffset || se.scrollTop};
      }
      return {x: e.scrollLeft, y: e.scrollTop};
    }
    for (var c = overflowParent(elem); c; c = overflowParent(c)) {
      var ov = overflowStyles(c);
      if (ov.x === 'visible' && ov.y === 'visible') continue;
      var cr = rect(c);
      if (cr.width === 0 || cr.height === 0) return HIDDEN;
      var underX = region.right < cr.left, underY = region.bottom < cr.top;
      if ((underX && ov.x === 'hidden') || (underY && ov.y === 'hidden')) return HIDDEN;
      if ((underX && ov.x !== 'visible') || (underY && ov.y !== 'visible')) {
        var sc = scroll(c);
        var unX = region.right < cr.left - sc.x, unY = region.bottom < cr.top - sc.y;
        if ((unX && ov.x !== 'visible') || (unY && ov.x !== 'visible')) return HIDDEN;
        return overflowState(c) === HIDDEN ? HIDDEN : SCROLL;
      }
      var overX = region.left >= cr.left + cr.width, overY = region.top >= cr.top + cr.height;
      if ((overX && ov.x === 'hidden') || (overY && ov.y === 'hidden')) return HIDDEN;
      if ((overX && ov.x !== 'visible') || (overY && ov.y !== 'visible')) {
        if (fixed) {
          var ds = scroll(c);
          if (region.left >= htmlElem.scrollWidth - ds.x || region.right >= htmlElem.scrollHeight - ds.y) return HIDDEN;
        }
        return overflowState(c) === HIDDEN ? HIDDEN : SCROLL;
      }
    }
    return NONE;
  }
  function hiddenByOverflow(e) {
    if (overflowState(e) !== HIDDEN) return false;
    for (var n = e.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1 && !hiddenByOverflow(n) && positiveSize(n)) return false;
    }
    return true;
  }
  function shown(e, ignoreOpacity) {
    var key = ignoreOpacity ? 1 : 0, memo = shownMemo.get(e);
    if (memo && key in memo) return memo[key];
    var r = (function () {
      var t = up(e);
      if (t === 'BODY') return true;
      if (t === 'OPTION' || t === 'OPTGROUP' || t === 'MAP' || t === 'AREA') { misfit = true; return true; }
      if (t === 'INPUT' && String(e.type).toLowerCase() === 'hidden') return false;
      if (t === 'NOSCRIPT') return false;
      var v = st(e).visibility;
      if (v === 'collapse' || v === 'hidden') return false;
      if (!displayed(e)) return false;
      if (!ignoreOpacity && opacity(e) === 0) return false;
      if (!positiveSize(e)) return false;
      return !hiddenByOverflow(e);
    })();
    if (!memo) { memo = {}; shownMemo.set(e, memo); }
    memo[key] = r;
    return r;
  }
  var DISABLEABLE = ['BUTTON', 'INPUT', 'OPTGROUP', 'OPTION', 'SELECT', 'TEXTAREA'];
  function enabled(e) { return DISABLEABLE.indexOf(up(e)) < 0 || !e.matches(':disabled'); }
  function usable(e) { return !!e && e.isConnected && shown(e, false) && enabled(e); }
  function textOf(t, ws, tt) {
    t = t.replace(/[\u200b\u200e\u200f]/g, '').replace(/(\r\n|\r|\n)/g, '\n');
    if (ws === 'normal' || ws === 'nowrap') t = t.replace(/\n/g, ' ');
    if (ws === 'pre' || ws === 'pre-wrap') t = t.replace(/[ \f\t\v\u2028\u2029]/g, '\xa0');
    else t = t.replace(/[ \f\t\v\u2028\u2029]+/g, ' ');
    if (tt === 'uppercase') t = t.toUpperCase();
    else if (tt === 'lowercase') t = t.toLowerCase();
    else if (tt === 'capitalize') misfit = true;
    return t;
  }
  function srcOf(e) {
    if (e.tagName === 'IMG') return e.hasAttribute('src') ? String(e.src) : null;
    var p = e.src;
    if (typeof p === 'boolean') return p ? 'true' : null;
    if (p !== undefined && p !== null && typeof p !== 'object' && typeof p !== 'function') return String(p);
    return e.getAttribute('src');
  }
  function cap(e) {
    var o = {n: e.tagName};
    if (e.namespaceURI !== HTML) o.h = 0;
    var c = e.getAttribute('class'), a = e.getAttribute('alt'), s = srcOf(e);
    var y = e.getAttribute('style');
    if (c !== null) o.c = c;
    if (y !== null) o.y = y;
    if (a !== null) o.a = a;
    if (s !== null) o.s = s;
    var cs = st(e);
    if (cs.display !== 'inline') o.d = cs.display;
    var sh = shown(e, false);
    if (!sh) o.v = 0;
    if (e.shadowRoot || up(e) === 'SLOT') misfit = true;
    var ws = sh ? cs.whiteSpace : null, tt = sh ? cs.textTransform : null, k = [];
    for (var n = e.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) { if (sh) k.push(textOf(n.nodeValue, ws, tt)); }
      else if (n.nodeType === 1) k.push(cap(n));
    }
    if (k.length) o.k = k;
    return o;
  }
  function capture(e) {
    var r = cap(e);
    return {el: e, r: r, x: misfit ? 1 : 0};
  }
  function at(root, path) {
    var e = root;
    for (var i = 0; i < path.length && e; i++) e = e.children[path[i]] || null;
    return e;
  }
  function walk(e, path) {
    for (var i = 0; i < path.length && e; i++) {
      var s = path[i];
      if (s === -1) { e = e.parentNode && e.parentNode.nodeType === 1 ? e.parentNode : null; continue; }
      var n = e.children.length, k = s >= 0 ? s : n + s;
      e = k >= 0 && k < n ? e.children[k] : null;
    }
    return e;
  }
  // The first match of a W3C locator under `from` (the document or an
  // element); undefined for a strategy this side does not take.
  function locate(from, using, value) {
    if (using === 'css selector') return from.querySelector(value);
    if (using === 'tag name') return from.getElementsByTagName(value)[0] || null;
    if (using === 'xpath') {
      var n = doc.evaluate(value, from, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return n && n.nodeType === 1 ? n : undefined;
    }
    return undefined;
  }
  // What the page's marks of the open conversation ([[xpath, class]]) name:
  // the text of the first one on show, white space collapsed and trimmed,
  // or of its first descendant of the class ('' when none names anybody).
  function norm(t) { return String(t || '').replace(/\s+/g, ' ').trim(); }
  function openName(marks) {
    for (var i = 0; i < marks.length; i++) {
      var e = doc.evaluate(marks[i][0], doc, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      if (e && e.nodeType === 1 && marks[i][1]) e = e.getElementsByClassName(marks[i][1])[0] || null;
      var name = e && e.nodeType === 1 && displayed(e) ? norm(e.textContent) : '';
      if (name) return name;
    }
    return '';
  }
  // The first match of `xpath` in the page when it is an element on show;
  // null when there is none or it is not on show, undefined when the match
  // is not an element.
  function firstShown(xpath) {
    var r = doc.evaluate(xpath, doc, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    if (!r) return null;
    if (r.nodeType !== 1) return undefined;
    return shown(r, false) ? r : null;
  }
  // The capture of the element `path` leads to from firstShown(xpath): null
  // while there is none, {error: 1} for a match that is not an element or a
  // path that leads nowhere.
  function captureVisible(xpath, path) {
    var r = firstShown(xpath);
    if (r === undefined) return {error: 1};
    if (!r) return null;
    var e = walk(r, path);
    return e ? capture(e) : {error: 1};
  }
  // From now on any change below `e` (elements added or removed, texts
  // changed) is noted, until the next watch of the page; `cap` is what the
  // watch's look captured of it.
  function watchList(e, cap) {
    var w = window.__lqListWatch;
    if (w && w.obs) w.obs.disconnect();
    w = {el: e, cap: cap, changed: false};
    w.obs = new MutationObserver(function () { w.changed = true; });
    w.obs.observe(e, {childList: true, subtree: true, characterData: true});
    window.__lqListWatch = w;
  }
  // Whether the watched list is still on show and unchanged since its watch.
  function unchanged() {
    var w = window.__lqListWatch;
    if (!w || !w.el.isConnected || !usable(w.el)) return false;
    if (w.obs.takeRecords().length) w.changed = true;
    return !w.changed;
  }
  // Whether two captures are equal but for the places of `skip` (an
  // object of "element path|field" keys: a field of an element, or "k<n>"
  // for its n-th text).
  var FIELDS = ['n', 'h', 'c', 'y', 'a', 's', 'd', 'v'];
  function sameCapture(a, b, skip, path) {
    for (var f = 0; f < FIELDS.length; f++)
      if (a[FIELDS[f]] !== b[FIELDS[f]] && !skip[path + '|' + FIELDS[f]]) return false;
    var ka = a.k || [], kb = b.k || [];
    if (ka.length !== kb.length) return false;
    for (var i = 0, el = 0; i < ka.length; i++) {
      var x = ka[i], y = kb[i];
      if ((typeof x === 'string') !== (typeof y === 'string')) return false;
      if (typeof x === 'string') {
        if (x !== y && !skip[path + '|k' + i]) return false;
      } else if (!sameCapture(x, y, skip, path + '/' + (el++))) {
        return false;
      }
    }
    return true;
  }
  // The message list: the element `path` leads to from firstShown(xpath),
  // captured, and watched with `watch`; {none} while it does not show,
  // {error} for a match that is not an element or a path that leads
  // nowhere. Beside it, what the marks name.
  function lookList(xpath, path, marks, watch) {
    var named = openName(marks || []);
    var r = firstShown(xpath);
    if (r === undefined) return {error: 1, named: named};
    if (!r) return {none: 1, named: named};
    var e = walk(r, path);
    if (!e) return {error: 1, named: named};
    if (watch) watchList(e, null);
    var c = capture(e);
    if (watch) window.__lqListWatch.cap = c.r;
    c.named = named;
    return c;
  }
  // lookList, answering {scriptError} where the page breaks the capture.
  function lookListSafe(xpath, path, marks, watch) {
    try {
      return lookList(xpath, path, marks, watch);
    } catch (err) {
      return {scriptError: String(err)};
    }
  }
  // Forgets what was measured: the page has changed under the script (a
  // click), and what it shows is looked at afresh.
  function fresh() {
    styles = new Map(); rects = new Map(); shownMemo = new Map(); dispMemo = new Map(); opMemo = new Map();
    sizeMemo = new Map();
    misfit = doc.compatMode !== 'CSS1Compat';
  }
  return {usable: usable, shown: shown, capture: capture, at: at, walk: walk, locate: locate, openName: openName,
          firstShown: firstShown, captureVisible: captureVisible, lookList: lookList, lookListSafe: lookListSafe,
          unchanged: unchanged,
          sameCapture: sameCapture, fresh: fresh};
})();
)JS";

// arguments: root, check_root
const char* kCapture =
    "var e = arguments[0];"
    "if (!e.isConnected || (arguments[1] && !lq.usable(e))) return null;"
    "return lq.capture(e);";
// arguments: from, path
const char* kCapturePath =
    "var e = lq.walk(arguments[0], arguments[1]);"
    "return e ? lq.capture(e) : null;";
// arguments: xpath, path. The first match, when it is an element on show,
// or the element `path` leads to from it.
const char* kCaptureVisible = "return lq.captureVisible(arguments[0], arguments[1]);";
// arguments: xpath, path, seconds, callback. kCaptureVisible's look, made
// by the page itself at once, at every change of the page and every 0.1 s,
// until it finds the element or the time is up (null then). A look that
// fails answers {scriptError}. The library is made afresh for every look,
// so that nothing it remembered of an earlier layout counts.
const char* kVisibleInPageHead =
    "var xpath = arguments[0], path = arguments[1], seconds = arguments[2],"
    "    done = arguments[arguments.length - 1];"
    "function look() {";
// The library text goes between the head and this tail, inside look(), and the tail closes that
// function. The finished flag keeps the observer, the interval and the deadline from calling back
// twice. A look that answers {error} also ends the waiting, since it is not null. At the deadline
// one last look is made before null is sent.
const char* kVisibleInPageTail =
    "  return lq.captureVisible(xpath, path);"
    "}"
    "var finished = false, observer = null, poll = null, deadline = null;"
    "function finish(v) {"
    "  if (finished) return;"
    "  finished = true;"
    "  if (observer) observer.disconnect();"
    "  clearInterval(poll);"
    "  clearTimeout(deadline);"
    "  done(v);"
    "}"
    "function attempt() {"
    "  if (finished) return;"
    "  var v;"
    "  try { v = look(); } catch (err) { finish({scriptError: String(err)}); return; }"
    "  if (v !== null) finish(v);"
    "}"
    "attempt();"
    "if (!finished) {"
    "  observer = new MutationObserver(attempt);"
    "  observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});"
    "  poll = setInterval(attempt, 100);"
    "  deadline = setTimeout(function () { attempt(); finish(null); }, seconds * 1000);"
    "}";
// arguments: root, path
const char* kFetch =
    "var e = lq.at(arguments[0], arguments[1]);"
    "if (!e) return null;"
    "var c = lq.capture(e);"
    "c.u = lq.usable(e);"
    "return c;";
// arguments: cached element or null, using, value. The cached element when
// it is usable, else the first match of the locator; captured.
const char* kCaptureFound =
    "var e = arguments[0];"
    "if (e && e.isConnected && lq.usable(e)) return lq.capture(e);"
    "var f = lq.locate(document, arguments[1], arguments[2]);"
    "if (f === undefined) return {error: 1};"
    "return f ? lq.capture(f) : {none: 1};";
// arguments: [cached elements or null], using, value, path, then-using or
// null, then-value, and a message list ([xpath, path, marks]) or null.
// `r`: true when every cached element is usable; else [first match, the
// element at the end] or null when the chain breaks; beside it the look at
// the list and the first element's text as a box's (kBoxTextFunction).
const char* kRecheckOrLocateHead =
    "var r = (function (l, using, value, path, thenUsing, thenValue) {"
    "  var ok = l.length > 0;"
    "  for (var i = 0; i < l.length; i++) if (!l[i] || !l[i].isConnected || !lq.usable(l[i])) ok = false;"
    "  if (ok) return true;"
    "  var a = lq.locate(document, using, value);"
    "  if (!a) return null;"
    "  var b = lq.walk(a, path);"
    "  if (b && thenUsing !== null) b = lq.locate(b, thenUsing, thenValue);"
    "  return b ? [a, b] : null;"
    "}).apply(null, arguments);"
    "var o = arguments[6], first = r === true ? arguments[0][0] : r && r[0];"
    "return {r: r, list: o ? lq.lookList(o[0], o[1], o[2], false) : null, t: first ? (";
// The head ends with an open parenthesis; the box text function is placed there, and this tail
// closes it and calls it on the first element. That is the first cached element when all were
// usable, else the first match; with a broken chain there is none and t is null.
const char* kRecheckOrLocateTail = ")(first) : null};";
// arguments: xpath, path, marks. The message list looked at and watched.
const char* kWatchList = "return lq.lookList(arguments[0], arguments[1], arguments[2], true);";
// arguments: button, box, xpath, path, marks, markup places, click, hit
// test. The press, unless the watched list shows other than its watch
// captured (markup places aside: then the list as it is now, watched) or
// the button cannot take a click where a pointer would land; then the list
// and the box as they are right after it.
const char* kPressHead =
    "var b = arguments[0], box = arguments[1], skip = {};"
    "for (var i = 0; i < arguments[5].length; i++) skip[arguments[5][i]] = 1;"
    "if (!lq.unchanged()) {"
    "  var w = window.__lqListWatch, now = lq.lookListSafe(arguments[2], arguments[3], arguments[4], true);"
    "  if (!w || !w.cap || !now.r || !lq.sameCapture(w.cap, now.r, skip, '')) return {changed: 1, now: now};"
    "}"
    "if (!b.isConnected || !lq.usable(b)) return {unclickable: 1};"
    "if (arguments[7]) {"
    "  b.scrollIntoView({block: 'nearest', inline: 'nearest'});"
    "  var rc = b.getBoundingClientRect();"
    "  var hit = document.elementFromPoint(rc.left + rc.width / 2, rc.top + rc.height / 2);"
    "  if (!hit || (hit !== b && !b.contains(hit))) return {unclickable: 1};"
    "}"
    "if (arguments[6]) b.click();"
    "lq.fresh();"
    "return {pressed: 1, after: lq.lookListSafe(arguments[2], arguments[3], arguments[4], true),"
    "        box: box.isConnected ? (";
// As above, the box text function is placed between head and tail. The box is read after the
// click, and null stands for a box that has left the page.
const char* kPressTail = ")(box) : null};";
// arguments: xpath, the message list ([xpath, path, marks]) or null. {el}
// for a first match on show, else {none}; beside it the look at the list.
const char* kShownWithList =
    "var o = arguments[1], look = o ? lq.lookList(o[0], o[1], o[2], false) : null;"
    "var r = lq.firstShown(arguments[0]);"
    "if (r === undefined) return {error: 1, list: look};"
    "return r ? {el: r, list: look} : {none: 1, list: look};";
// arguments: [elements]
const char* kUsable =
    "var l = arguments[0];"
    "for (var i = 0; i < l.length; i++) if (!lq.usable(l[i])) return false;"
    "return true;";

// Every script is the library and its entry, made once.
struct Scripts {
  std::string capture, capture_path, capture_visible, fetch, usable, capture_found, recheck_or_locate,
      visible_in_page, watch_list, press, shown_with_list;
};
const Scripts& scripts() {
  // The strings are assigned by position, so their order must follow the members of Scripts; a
  // swapped pair would still compile, as all are strings. visible_in_page differs in form: its
  // head comes before the library, so that the library is rebuilt within each look.
  static const Scripts s{std::string(kLibrary) + kCapture,       std::string(kLibrary) + kCapturePath,
                         std::string(kLibrary) + kCaptureVisible, std::string(kLibrary) + kFetch,
                         std::string(kLibrary) + kUsable,         std::string(kLibrary) + kCaptureFound,
                         std::string(kLibrary) + kRecheckOrLocateHead +
                             lq::WebDriverTools::kBoxTextFunction + kRecheckOrLocateTail,
                         std::string(kVisibleInPageHead) + kLibrary + kVisibleInPageTail,
                         std::string(kLibrary) + kWatchList,
                         std::string(kLibrary) + kPressHead + lq::WebDriverTools::kBoxTextFunction + kPressTail,
                         std::string(kLibrary) + kShownWithList};
  return s;
}

}  // namespace

// ------------------------------------------------------------------ the tree

struct SnapElement::Tree {
  // The tree owns the JSON that the SnapElements of one capture point into, and they share it, so
  // an element stays valid after its PageSnapshot is gone. The driver is held as a plain pointer
  // and must outlive them all.
  Tree(WebDriver& d, Element r, json a) : driver(&d), root(std::move(r)), answer(std::move(a)) {}
  WebDriver* driver;
  Element root;
  // el is the root's reference, r its node and x the misfit flag. In a node, n is the tag name, c
  // the class, y the style, a the alt text, s the source, d the display and k the children, texts
  // as strings and elements as nodes. Absence has a meaning: no d is inline, no v is shown, no h
  // is an HTML element.
  json answer;  // {el, r, x}
};

// The node must lie inside the tree's own answer. The path holds the index among element children
// at each level from the root down, and is empty for the root itself.
SnapElement::SnapElement(std::shared_ptr<const Tree> tree, const json* node, std::vector<int> path)
    : tree_(std::move(tree)), node_(node), path_(std::move(path)) {}

namespace {

// Returns a reference, not a copy, because children() keeps the addresses of the entries it finds
// here. A node without k gets one shared empty array.
const json& kids_of(const json& node) {
  static const json none = json::array();
  auto it = node.find("k");
  return it == node.end() ? none : *it;
}

std::string str_of(const json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike str_of, this keeps an absent attribute apart from an empty one: no class gives nullopt,
// class="" gives an empty string.
std::optional<std::string> opt_of(const json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- the rendered text, line by line, as the driver's text command builds it

// White space as a script's \s knows it.
bool js_space(uint32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x20 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// The code point that ends at `end` (exclusive) and its first byte.
uint32_t last_code_point(const std::string& s, size_t end, size_t& start) {
  // Goes back over continuation bytes to the lead byte; end must be greater than 0. The no-break
  // space is stored as C2 A0: C2 masked with 1F gives 2, shifted by six bits 80, and with the low
  // six bits of A0 (20) the result is A0.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  start = i;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const size_t len = end - i;
  if (c < 0x80 || len == 1) return c;
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = i + 1; k < end; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

uint32_t first_code_point(const std::string& s, size_t begin, size_t& next) {
  const unsigned char c = static_cast<unsigned char>(s[begin]);
  // The top bits of the lead byte give the length. A stray continuation byte, or a sequence that
  // would run past the end, counts as one byte, so next moves forward in either case and the loops
  // of the callers end. Example: E3 80 80 has length 3 and gives 3000.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (begin + len > s.size()) len = 1;
  next = begin + len;
  if (len == 1) return c;
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = begin + 1; k < begin + len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

// Trims white space other than the no-break space at both ends.
std::string trim_keep_nbsp(const std::string& s) {
  // No-break spaces stop both loops because the page script uses them for the blanks of pre and
  // pre-wrap text. An indented line of such text arrives with no-break spaces in front, and they
  // must last until read_text turns them into plain blanks at the end.
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t next = b;
    const uint32_t cp = first_code_point(s, b, next);
    if (!js_space(cp) || cp == 0xA0) break;
    b = next;
  }
  while (e > b) {
    size_t start = e;
    const uint32_t cp = last_code_point(s, e, start);
    if (!js_space(cp) || cp == 0xA0) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Here, unlike in trim_keep_nbsp, a no-break space does count as white space: a line of nothing
// else is blank to append_lines and gets no line break after it. An empty string is blank too.
bool empty_or_space(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!js_space(first_code_point(s, i, next))) return false;
    i = next;
  }
  return true;
}

bool inline_box(const std::string& display) {
  // "none" is in the list so that an element that is not rendered starts no line of its own.
  static const char* kInline[] = {"inline",     "inline-block", "inline-table",        "none",
                                  "table-cell", "table-column", "table-column-group"};
  return std::any_of(std::begin(kInline), std::end(kInline), [&](const char* d) { return display == d; });
}

// The last entry of lines is the line being written, so the caller must pass at least one.
// Example: a block holding "a", an inner block "b" and then "c" starts from one empty line, breaks
// before and after the inner block, and ends as "a", "b", "c" and an empty line, which read_text
// trims away.
void append_lines(const json& node, std::vector<std::string>& lines) {
  const std::string tag = ascii_upper(str_of(node, "n"));
  if (tag == "BR") {
    // A BR adds a line even when the current one is blank, so two in a row leave an empty line
    // between the texts around them.
    lines.emplace_back();
    return;
  }
  // A TD is never treated as a block, whatever its display says; like a table-cell it is set off
  // from the next one by a blank.
  const bool td = tag == "TD";
  const std::string display = node.contains("d") ? str_of(node, "d") : "inline";
  const bool block = !td && !inline_box(display);
  // A blank current line is used as it is, so blocks nested directly in one another do not pile up
  // empty lines.
  if (block && !empty_or_space(lines.back())) lines.emplace_back();
  for (const json& k : kids_of(node)) {
    if (k.is_string()) {
      std::string t = k.get<std::string>();
      // Fetched anew for each text, because the recursive call below may grow the vector and move
      // its strings.
      std::string& cur = lines.back();
      // White space was collapsed within each text, not across them. "a " followed by " b" would
      // give two blanks; dropping the second leaves "a b". Blanks kept by the style are no-break
      // spaces by now and are not touched.
      if (!cur.empty() && cur.back() == ' ' && !t.empty() && t.front() == ' ') t.erase(0, 1);
      cur += t;
    } else {
      append_lines(k, lines);
    }
  }
  // A copy, because the next statement may change the line and the test after it should judge the
  // text without the added cell blank. Two cells "a" and "b" make "a b " here, and the last blank
  // falls to the trimming in read_text.
  const std::string line = lines.back();
  if ((td || display == "table-cell") && !line.empty() && line.back() != ' ') lines.back() += ' ';
  if (block && display != "run-in" && !empty_or_space(line)) lines.emplace_back();
}

std::string nbsp_to_space(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bytes C2 A0 are U+00A0 in UTF-8. In valid text C2 can only be a lead byte, so the pair
    // cannot come from two neighbouring characters.
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      out += ' ';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Raised for a question the capture cannot answer, with the second field false; element_tested
// sets it to true when the page no longer matches the capture. Being noreturn, it lets attribute()
// and get_attribute() end without a return value.
[[noreturn]] void miss(const std::string& what) { throw SnapshotMiss{what, false, {}}; }

}  // namespace

std::string SnapElement::read_text() const {
  // append_lines needs this first empty line to write into.
  std::vector<std::string> lines(1);
  append_lines(*node_, lines);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += trim_keep_nbsp(lines[i]);
  }
  // The order matters: each line is trimmed, then the joined text, which removes blank lines at
  // its start and end, and the no-break spaces are replaced last. Replaced earlier, they would be
  // trimmed like ordinary blanks and preformatted text would lose its indent.
  return nbsp_to_space(trim_keep_nbsp(joined));
}

std::string SnapElement::text() const { return read_text(); }

std::string SnapElement::tag_name() const { return ascii_lower(str_of(*node_, "n")); }

// The page writes v just for an element that is not shown, so its presence is the answer, not its
// value.
bool SnapElement::is_displayed() const { return !node_->contains("v"); }

std::vector<SnapElement> SnapElement::children() const {
  std::vector<SnapElement> out;
  int i = 0;
  for (const json& k : kids_of(*node_)) {
    // Texts are skipped without raising the index, because the page side follows a path through
    // e.children, which lists elements alone. With the entries "x", A, "y", B the element B gets
    // index 1, not 3.
    if (!k.is_object()) continue;
    std::vector<int> p = path_;
    p.push_back(i++);
    out.push_back(SnapElement(tree_, &k, std::move(p)));
  }
  return out;
}

// Nodes have no link upwards, so the parent is reached again from the root by all steps but the
// last: for the path 2, 0, 1 that is the first child of the root's third child. The root has no
// parent here, although its element may have one in the page.
std::optional<SnapElement> SnapElement::parent() const {
  if (path_.empty()) return std::nullopt;
  SnapElement at(tree_, &tree_->answer.at("r"), {});
  for (size_t i = 0; i + 1 < path_.size(); ++i) at = at.children().at(static_cast<size_t>(path_[i]));
  return at;
}

std::vector<SnapElement> SnapElement::find_elements(By by, const std::string& value) const {
  // These two XPath forms are answered by exact comparison of the text; other XPath values end in
  // the miss below.
  if (by == By::xpath && value == "./*") return children();
  if (by == By::xpath && value == "..") {
    auto p = parent();
    if (!p) miss("the parent of the snapshot's root");
    return {*p};
  }
  std::vector<std::string> wanted;
  std::string tag;
  if (by == By::class_name) {
    wanted = split_blanks(value);
    if (wanted.empty()) throw WebDriverError(ErrorKind::invalid_argument, "empty class name locator", "invalid argument");
  } else if (by == By::tag_name) {
    tag = value;
  } else {
    miss("a locator the snapshot does not answer");
  }
  // Descendants in document order, as the driver's search returns them.
  std::vector<SnapElement> out;
  // An explicit stack gives document order: children are pushed last to first, so the first is
  // popped next, and an element is recorded before its own children are pushed. For A with
  // children B and C, followed by D, the order is A, B, C, D. Starting with the children leaves
  // this element out of its own search.
  std::vector<SnapElement> stack;
  auto push_children = [&](const SnapElement& e) {
    auto kids = e.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push_children(*this);
  while (!stack.empty()) {
    SnapElement e = stack.back();
    stack.pop_back();
    bool match;
    if (by == By::class_name) {
      const auto have = split_blanks(str_of(*e.node_, "c"));
      // Whole names are compared, and all wanted ones must be there in whatever order: "a b"
      // matches the class "b x a", but "a" does not match "ab".
      match = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        return std::find(have.begin(), have.end(), w) != have.end();
      });
    } else {
      // HTML tag names are compared without regard to ASCII case. The h field marks an element of
      // another namespace, such as SVG, where case counts.
      const bool html = !e.node_->contains("h");
      const std::string name = str_of(*e.node_, "n");
      match = html ? ascii_lower(name) == ascii_lower(tag) : name == tag;
    }
    if (match) out.push_back(e);
    push_children(e);
  }
  return out;
}

SnapElement SnapElement::find_element(By by, const std::string& value) const {
  auto all = find_elements(by, value);
  if (all.empty())
    throw WebDriverError(ErrorKind::no_such_element,
                         "no such element: Unable to locate element: " + to_w3c(by, value).value, "no such element");
  return all.front();
}

// Of the attributes, the capture holds these three. An empty result therefore means that the
// element lacks the attribute, while a name outside the capture raises a miss and cannot be
// mistaken for an absent attribute.
std::optional<std::string> SnapElement::attribute(const std::string& name) const {
  if (name == "class") return opt_of(*node_, "c");
  if (name == "alt") return opt_of(*node_, "a");
  if (name == "style") return opt_of(*node_, "y");
  miss("attribute " + name);
}

std::optional<std::string> SnapElement::get_attribute(const std::string& name) const {
  // For an image this is the src property, which the browser has resolved to a full address, not
  // the attribute as written; an image without the attribute yields nothing.
  if (name == "src") return opt_of(*node_, "s");
  if (name == "class") return opt_of(*node_, "c");
  miss("property " + name);
}

Element SnapElement::element() const { return element_tested().first; }

std::pair<Element, bool> SnapElement::element_tested() const {
  // The page follows the path from the live root and captures what it finds there. An index path
  // alone proves little: when an entry is inserted at the front, index 0 leads to a different
  // element without any error. That is why the fresh capture is compared with the stored node.
  const json answer = tree_->driver->execute_script(
      scripts().fetch, json::array({tree_->root.reference(), json(path_)}));
  auto changed = [&](const char* what) { throw SnapshotMiss{what, true, path_}; };
  // The comparison covers the whole subtree: texts, classes, styles and visibility of descendants
  // as well. A null answer, where the path leads nowhere, counts as a change too. The miss carries
  // the path, so the handler knows which element was meant.
  if (!answer.is_object() || !answer.contains("r") || answer["r"] != *node_)
    changed("the page changed after the snapshot");
  auto e = tree_->driver->as_element(answer["el"]);
  if (!e) changed("no element in the answer");
  // The second value tells whether the element was connected, shown and enabled at the moment of
  // the fetch.
  return {*e, answer.value("u", false)};
}

// Takes the same steps as walk in the page library: -1 goes to the parent, other negative numbers
// count from the end, the rest from the start. Among five children, -2 becomes 5 - 2 = 3, the
// fourth one. The last child cannot be named from the end, as -1 is taken. An index out of range
// gives nullopt, but a step above the snapshot's root throws a miss.
std::optional<SnapElement> find_child_by_path(const SnapElement& from, const std::vector<int>& path) {
  SnapElement current = from;
  for (int step : path) {
    if (step == -1) {
      current = current.find_element(By::xpath, "..");
      continue;
    }
    const auto kids = current.children();
    const long long n = static_cast<long long>(kids.size());
    const long long at = step >= 0 ? step : n + step;
    if (at < 0 || at >= n) return std::nullopt;
    current = kids[static_cast<size_t>(at)];
  }
  return current;
}

// ------------------------------------------------------------------ captures

const Element& PageSnapshot::element() const { return root_.tree_->root; }

const json& PageSnapshot::captured() const { return *root_.node_; }

PageSnapshot::Outcome PageSnapshot::recapture(std::optional<PageSnapshot>& out) const {
  // Held here: `out` may hold this snapshot, which the capture replaces.
  const std::shared_ptr<const SnapElement::Tree> tree = root_.tree_;
  std::optional<PageSnapshot> fresh;
  const Outcome o = capture(*tree->driver, tree->root, false, fresh);
  // Assigned whatever the outcome, so a failed capture leaves out empty instead of holding the
  // earlier snapshot. This object may be destroyed by the assignment, so nothing of it is used
  // afterwards.
  out = std::move(fresh);
  return o;
}

// Turns a page answer into an outcome: null is refused, an answer of another form is a misfit.
// Unless the outcome is taken, out is left as it was, and callers that reuse it must clear it
// themselves.
PageSnapshot::Outcome PageSnapshot::from_answer(WebDriver& driver, const json& answer, std::optional<PageSnapshot>& out) {
  if (answer.is_null()) return Outcome::refused;
  if (!answer.is_object() || !answer.contains("r") || !answer["r"].is_object() || !answer.contains("el"))
    return Outcome::misfit;
  // The page sets x where its reckoning may differ from the driver's, for example in a document
  // outside standards mode, at shadow roots and slots, at option elements, or for text with
  // capitalize. Such a capture is not used.
  if (answer.value("x", 0) != 0) return Outcome::misfit;
  auto root = driver.as_element(answer["el"]);
  if (!root) return Outcome::misfit;
  auto tree = std::make_shared<SnapElement::Tree>(driver, *root, answer);
  // The pointer must lead into the tree's own copy, as the caller's answer goes away. It is taken
  // before the call below because the tree is moved there, and arguments have no fixed order of
  // evaluation.
  const json* node = &tree->answer["r"];
  out = PageSnapshot(SnapElement(std::move(tree), node, {}));
  return Outcome::taken;
}

namespace {

bool script_error(const WebDriverError& e) { return e.kind() == ErrorKind::javascript_error; }

}  // namespace

// With check_root the root must also be shown and enabled, otherwise the page answers null and the
// outcome is refused. A root that has left the page is refused with or without the check.
PageSnapshot::Outcome PageSnapshot::capture(WebDriver& driver, const Element& root, bool check_root,
                                            std::optional<PageSnapshot>& out) {
  json answer;
  try {
    answer = driver.execute_script(scripts().capture, json::array({root.reference(), check_root}));
  } catch (const WebDriverError& e) {
    // A stale root means there is nothing to capture; a script error means the capture itself did
    // not work, which leaves open whether the element is there. Other errors, such as a lost
    // session, are not about this element and go up to the caller.
    if (e.kind() == ErrorKind::stale_element) return Outcome::refused;
    if (script_error(e)) return Outcome::misfit;
    throw;
  }
  return from_answer(driver, answer, out);
}

// The path is followed by walk from the given element, so it may also go up with -1. A path that
// leads nowhere makes the page answer null, hence refused. The element reached is not tested for
// being shown.
PageSnapshot::Outcome PageSnapshot::capture_path(WebDriver& driver, const Element& from, const std::vector<int>& path,
                                                 std::optional<PageSnapshot>& out) {
  json answer;
  try {
    answer = driver.execute_script(scripts().capture_path, json::array({from.reference(), json(path)}));
  } catch (const WebDriverError& e) {
    if (e.kind() == ErrorKind::stale_element) return Outcome::refused;
    if (script_error(e)) return Outcome::misfit;
    throw;
  }
  return from_answer(driver, answer, out);
}

PageSnapshot::Outcome PageSnapshot::capture_visible(WebDriver& driver, Clock& clock, const std::string& xpath,
                                                    double max_time, std::optional<PageSnapshot>& out,
                                                    std::optional<Element>& element, const std::vector<int>& path) {
  json found;
  try {
    found = wait_until(clock, max_time, [&]() -> std::optional<json> {
      try {
        json a = driver.execute_script(scripts().capture_visible, json::array({xpath, json(path)}));
        // Null alone means look again. An {error} answer, for a match that is no element or a path
        // that leads nowhere, ends the wait like a capture does, and take_visible sorts them out.
        if (a.is_null()) return std::nullopt;
        return a;
      } catch (const WebDriverError& e) {
        if (!script_error(e)) throw;
        return json{{"scriptError", e.what()}};  // no use waiting for it
      }
    });
  } catch (const std::exception&) {
    // Whatever escapes the wait becomes refused, so callers cannot tell an element that did not
    // show in time from a driver that failed.
    return Outcome::refused;
  }
  return take_visible(driver, found, out, element);
}

// The waiting is done in the page, with one driver command for the whole time instead of one for
// each look. The session's script time-out has to be longer than max_time; if it runs out first,
// the outcome is refused although the element might still have shown.
PageSnapshot::Outcome PageSnapshot::capture_visible_in_page(WebDriver& driver, const std::string& xpath,
                                                            double max_time, std::optional<PageSnapshot>& out,
                                                            std::optional<Element>& element,
                                                            const std::vector<int>& path) {
  json found;
  try {
    found = driver.execute_async_script(scripts().visible_in_page, json::array({xpath, json(path), max_time}));
  } catch (const WebDriverError& e) {
    // Anything but a script error: the session's script time-out ran out
    // too (a page the browser holds back), or the driver did not answer.
    if (!script_error(e)) return Outcome::refused;
    // An error thrown outside the page's own try block is given the form the page uses for those
    // it catches, so take_visible treats both alike.
    found = json{{"scriptError", e.what()}};
  } catch (const std::exception&) {
    return Outcome::refused;
  }
  if (found.is_null()) return Outcome::refused;
  return take_visible(driver, found, out, element);
}

// Sorts the answers of both waiting captures. The element is set just for a misfit that still
// names one, so the caller can go on with ordinary element calls; after a taken capture the root
// is found in out. A misfit with no element therefore stands for a script error.
PageSnapshot::Outcome PageSnapshot::take_visible(WebDriver& driver, const json& found, std::optional<PageSnapshot>& out,
                                                 std::optional<Element>& element) {
  element.reset();
  if (found.is_object() && found.contains("scriptError")) return Outcome::misfit;
  if (found.is_object() && found.contains("error")) return Outcome::refused;
  const Outcome o = from_answer(driver, found, out);
  if (o == Outcome::misfit && found.is_object() && found.contains("el")) element = driver.as_element(found["el"]);
  // A misfit that yields no element either gives the caller nothing to work with and is reported
  // as refused.
  return o == Outcome::misfit && !element ? Outcome::refused : o;
}

// The page tries the cached element first and captures it if it is usable, else it captures the
// first match of the locator, shown or not. Afterwards cached holds the element that was found, or
// nothing when there was no match, so the next call starts from there.
PageSnapshot::Outcome PageSnapshot::capture_found(WebDriver& driver, std::optional<Element>& cached, By by,
                                                  const std::string& value, std::optional<PageSnapshot>& out) {
  const Locator l = to_w3c(by, value);
  json answer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt sends null, so the page goes straight to the locator. That attempt comes
    // about just when the cached reference turned out stale; there is no third.
    const json known = cached && attempt == 0 ? json(cached->reference()) : json(nullptr);
    try {
      answer = driver.execute_script(scripts().capture_found, json::array({known, l.strategy, l.value}));
      break;
    } catch (const WebDriverError& e) {
      // A cached element the page no longer holds: looked up afresh.
      if (e.kind() == ErrorKind::stale_element && attempt == 0 && cached) continue;
      if (script_error(e)) return Outcome::misfit;
      throw;
    }
  }
  if (answer.is_object() && answer.contains("none")) {
    cached.reset();
    return Outcome::refused;
  }
  if (answer.is_object() && answer.contains("error")) return Outcome::misfit;
  const Outcome o = from_answer(driver, answer, out);
  if (o == Outcome::taken) {
    cached = out->element();
  } else if (answer.is_object() && answer.contains("el")) {
    cached = driver.as_element(answer["el"]);
    // from_answer leaves out untouched on a misfit, so an older snapshot is dropped here;
    // otherwise it would stand beside an element it does not describe.
    out.reset();
  }
  // Refused is kept for the one case above, where nothing matched. An answer of null is reported
  // as a misfit instead, so callers do not conclude that the element is absent.
  return o == Outcome::refused ? Outcome::misfit : o;
}


namespace {

// The order is that of lookList's parameters: xpath, path, marks, each mark being a pair of XPath
// and class. press_unless_changed takes the result apart by these positions.
json list_args(const ListPlace& place) {
  json marks = json::array();
  for (const OpenMark& m : place.marks) marks.push_back(json::array({m.xpath, m.name_class}));
  return json::array({place.xpath, json(place.path), marks});
}

// What lookList answered.
ListLook list_look(WebDriver& driver, const json& a) {
  ListLook look;
  if (!a.is_object()) return look;
  // Read before the outcome is settled, because the page sends the name also when the list itself
  // is absent or not an element.
  if (auto n = a.find("named"); n != a.end() && n->is_string()) look.named = n->get<std::string>();
  if (a.contains("scriptError")) {
    look.outcome = PageSnapshot::Outcome::misfit;  // without an element: look with element calls
    return look;
  }
  // The list is not on show or could not be reached: the outcome stays the one ListLook starts
  // with, and there is neither snapshot nor element.
  if (a.contains("none") || a.contains("error")) return look;
  look.outcome = PageSnapshot::from_answer(driver, a, look.snap);
  if (look.outcome == PageSnapshot::Outcome::taken) {
    look.element = look.snap->element();
  } else if (a.contains("el")) {
    look.element = driver.as_element(a["el"]);
    look.snap.reset();
    // Without this, a misfit whose element cannot be read would look like the script error above,
    // which is the misfit that comes with no element.
    if (!look.element) look.outcome = PageSnapshot::Outcome::refused;
  }
  return look;
}

}  // namespace

// Besides the capture, this leaves an observer and the captured tree in the page's window object,
// replacing an earlier watch. press_unless_changed compares against that watch, so it has to be
// set first; after the page is loaded anew it is gone, and a press then reports a change instead
// of clicking.
ListLook watch_list(WebDriver& driver, const ListPlace& place) {
  json answer;
  try {
    answer = driver.execute_script(scripts().watch_list, list_args(place));
  } catch (const WebDriverError& e) {
    if (!script_error(e)) throw;
    answer = json{{"scriptError", e.what()}};
  }
  return list_look(driver, answer);
}

// Packs the script and arguments of watch_list for a command that runs them along with its own
// work. The answer starts empty; once it is filled in, watched_answer reads it the way watch_list
// would.
lq::WebDriverTools::AlongQuestion watch_list_along(const ListPlace& place) {
  return {scripts().watch_list, list_args(place), std::nullopt};
}

ListLook watched_answer(WebDriver& driver, const lq::WebDriverTools::AlongQuestion& asked) {
  // An unanswered question is an error and not an empty look, which would read as a list that is
  // not on show.
  if (!asked.answer) throw std::runtime_error("the message list was not looked at");
  return list_look(driver, *asked.answer);
}

// The check of the list, the test of the button and the click run in one script, and page scripts
// cannot run in between, so the list that was compared is the one clicked on. The markup argument
// names places that may differ without counting as a change. When by is not PressBy::script, the
// checks are made and pressed is answered without a click, which is then left to the caller.
Press press_unless_changed(WebDriver& driver, const Element& button, const Element& box, const ListPlace& list,
                           const json& markup, PressBy by, bool hit_test) {
  const json place = list_args(list);
  json answer;
  Press p;
  try {
    answer = driver.execute_script(scripts().press,
                                   json::array({button.reference(), box.reference(), place[0], place[1], place[2],
                                                markup.is_array() ? markup : json::array(), by == PressBy::script,
                                                hit_test}));
  } catch (const WebDriverError& e) {
    if (e.kind() == ErrorKind::stale_element) {
      p.outcome = PressOutcome::gone;
      return p;
    }
    // Script errors go up as well, unlike in watch_list: the script may have failed before or
    // after the click, and from here it cannot be told which.
    throw;
  }
  // This return and the one for a changed list hand back the outcome that Press starts with, so
  // changing that default changes what callers read in both cases.
  if (!answer.is_object()) return p;
  if (answer.contains("changed")) {
    // The list as it stood when the press was held back. The page has already put a new watch on
    // it, so the caller can judge the new content and press again without another watch_list.
    p.after = list_look(driver, answer.value("now", json(nullptr)));
    return p;
  }
  if (answer.contains("unclickable")) {
    p.outcome = PressOutcome::unclickable;
    return p;
  }
  p.outcome = PressOutcome::pressed;
  // Taken in the same script right after the click, before the page's later work can show, and
  // watched again. Content that the page adds later is not in it.
  p.after = list_look(driver, answer.value("after", json(nullptr)));
  if (auto b = answer.find("box"); b != answer.end() && b->is_string()) p.box = b->get<std::string>();
  return p;
}

namespace {

// The places where `a` and `b` differ, both captures of one element: its
// fields, its texts, and so on down its element children. False when they
// differ in their elements.
bool capture_differences(const json& a, const json& b, const std::string& path, json& out) {
  // The names, and the keys made from them, must agree with FIELDS and sameCapture in the page
  // library, which looks these keys up as places to skip. The class of the first child's third
  // child is "/0/2|c"; the root's own class is "|c".
  static const char* kFields[] = {"n", "h", "c", "y", "a", "s", "d", "v"};
  for (const char* f : kFields) {
    const auto ia = a.find(f), ib = b.find(f);
    const bool in_a = ia != a.end(), in_b = ib != b.end();
    // A field present on one side alone is a difference too, for example d when the display
    // changes from inline to block.
    if (in_a != in_b || (in_a && *ia != *ib)) {
      if (std::string(f) == "n") return false;  // another element
      out.push_back(path + "|" + f);
    }
  }
  static const json none = json::array();
  const json& ka = a.contains("k") ? a["k"] : none;
  const json& kb = b.contains("k") ? b["k"] : none;
  if (ka.size() != kb.size()) return false;
  // i counts all entries, el just the elements, as in the page. With the entries "x", an element
  // and "y", a change of the last text is noted as "|k2", while the element's own path is "/0". On
  // false the keys gathered so far remain in out, and the caller discards them.
  for (size_t i = 0, el = 0; i < ka.size(); ++i) {
    if (ka[i].is_string() != kb[i].is_string()) return false;
    if (ka[i].is_string()) {
      if (ka[i] != kb[i]) out.push_back(path + "|k" + std::to_string(i));
    } else if (!capture_differences(ka[i], kb[i], path + "/" + std::to_string(el++), out)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Finds what changes in the list between two looks, in the form press_unless_changed takes as its
// markup. An empty array means the captures are equal; nullopt means that they cannot be compared,
// because a snapshot is absent or the elements or the number of entries differ.
std::optional<json> markup_differences(const ListLook& before, const ListLook& after) {
  if (!before.snap || !after.snap) return std::nullopt;
  json out = json::array();
  if (!capture_differences(before.snap->captured(), after.snap->captured(), "", out)) return std::nullopt;
  return out;
}

ShownOutcome shown_with_list(WebDriver& driver, Clock& clock, const std::string& xpath, double max_time,
                             const ListPlace* list, std::optional<Element>& element, ListLook* look) {
  element.reset();
  const json args = json::array({xpath, list ? list_args(*list) : json(nullptr)});
  // The time is tested after a look, so even a max_time of 0 gives one look at the page.
  const double start = clock.now_seconds();
  while (true) {
    json answer;
    try {
      answer = driver.execute_script(scripts().shown_with_list, args);
    } catch (const WebDriverError& e) {
      if (script_error(e)) return ShownOutcome::unanswered;
      throw;
    }
    if (!answer.is_object()) return ShownOutcome::unanswered;
    // Stored before the element is judged and again in each round, so on return the caller has the
    // list as it was in the same look that settled the outcome.
    if (look && list) *look = list_look(driver, answer.value("list", json(nullptr)));
    if (answer.contains("error")) return ShownOutcome::unanswered;
    if (answer.contains("el")) {
      element = driver.as_element(answer["el"]);
      return element ? ShownOutcome::shown : ShownOutcome::unanswered;
    }
    // Reached just when the page answered that nothing is on show; a match that is not an element
    // has already returned above as unanswered, since waiting was not tried for it.
    if (clock.now_seconds() - start >= max_time) return ShownOutcome::not_shown;
    clock.sleep_seconds(kPollSeconds);
  }
}

// Asks the page in one command whether the cached elements can still be used and, if not, finds
// the first element and the one at the end of the chain anew. Failures of the driver or the script
// come back as unanswered and not as exceptions, and found then keeps its former content.
LocateOutcome recheck_or_locate(WebDriver& driver, const std::vector<std::optional<Element>>& cached,
                                const Locator& first, const std::vector<int>& path,
                                const std::optional<Locator>& then, std::vector<Element>& found,
                                const ListPlace* list, ListLook* look, std::optional<std::string>* first_text) {
  json refs = json::array();
  bool all_known = true;
  for (const auto& e : cached) {
    if (e)
      refs.push_back(e->reference());
    else
      all_known = false;
  }
  // The cached elements count as a set: when one is absent the others are not sent either. The
  // page takes an empty list as not usable and goes straight to the locator.
  if (!all_known) refs = json::array();
  const json then_using = then ? json(then->strategy) : json(nullptr);
  const json then_value = then ? json(then->value) : json(nullptr);
  json answer;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      answer = driver.execute_script(scripts().recheck_or_locate,
                                     json::array({refs, first.strategy, first.value, json(path), then_using, then_value,
                                                  list ? list_args(*list) : json(nullptr)}));
      break;
    } catch (const WebDriverError& e) {
      if (e.kind() == ErrorKind::stale_element && attempt == 0 && !refs.empty()) {
        // One stale reference makes the whole command fail, so it is sent once more without
        // references. The list is then empty, which rules out a further round.
        refs = json::array();
        continue;
      }
      return LocateOutcome::unanswered;
    } catch (const std::exception&) {
      return LocateOutcome::unanswered;
    }
  }
  if (!answer.is_object() || !answer.contains("r")) return LocateOutcome::unanswered;
  const json& r = answer["r"];
  LocateOutcome outcome = LocateOutcome::usable;
  if (r != json(true)) {
    // A chain that broke arrives as null and ends here as unanswered.
    if (!r.is_array() || r.size() != 2) return LocateOutcome::unanswered;
    // Gathered apart and moved over when both references could be read, so found does not end up
    // with half a pair.
    std::vector<Element> elements;
    for (const json& e : r) {
      auto el = driver.as_element(e);
      if (!el) return LocateOutcome::unanswered;
      elements.push_back(*el);
    }
    found = std::move(elements);
    outcome = LocateOutcome::found;
  }
  // The list and the text are handed out just for usable and found; after unanswered the caller's
  // variables are unchanged.
  if (list && look) *look = list_look(driver, answer.value("list", json(nullptr)));
  if (first_text) {
    const json t = answer.value("t", json(nullptr));
    *first_text = t.is_string() ? std::optional<std::string>(t.get<std::string>()) : std::nullopt;
  }
  return outcome;
}

// An absent entry gives false without asking the page, and so does an error of whatever kind, a
// stale reference included. An empty list does ask, and the script answers true for it.
bool all_usable(WebDriver& driver, const std::vector<std::optional<Element>>& elements) {
  json refs = json::array();
  for (const auto& e : elements) {
    if (!e) return false;
    refs.push_back(e->reference());
  }
  try {
    return driver.execute_script(scripts().usable, json::array({refs})) == json(true);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace lq::webdriver
