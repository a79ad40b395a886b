/*
 * Serves a login page and a working imitation of the JD console, and makes the deployment use
 * them. The console is one HTML page whose script draws itself from the account's fixture state
 * and logs what is done to it, so a test sets the state, lets the adapter act and reads the log.
 * serve() registers both pages and then rewrites the current deployment with their addresses, so
 * it has to run before an adapter is built on that deployment. saved_cookies() gives the login
 * that goes with these pages.
 */
#include "adapters/jd_web/jd_pages.h"

#include "config/deploy.h"

namespace lq::test::jd {
namespace {

// The title matters more than the body: the tests recognise a window that is not signed in by
// 京东-欢迎登录, and the adapter's log names its window by the same words.
const char* kLoginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>京东-欢迎登录</title></head><body><div class="qr">请使用京东App扫码登录</div></body></html>)HTML";

// lqRender() reads the state into S and redraws everything, which also forgets the open row. A
// click on a row only sets `open` and redraws the marks, the head and, unless the page has
// messages of its own, the conversation. Helpers not defined here, such as lqState, lqLog and
// lqSend, come from lib.js, which is therefore loaded first. A transfer takes two presses of the
// confirm button: the first swaps in a new button, so an element found before it is stale, and the
// second logs the transfer, clears the row's waiting mark and closes the panel.
const char* kConsole = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>咚咚工作台</title>
<style>
  img { width: 16px; height: 16px; display: inline-block; }
  .c_stream-content, .c-c { min-height: 20px; }
  .file-input { opacity: 0; width: 1px; height: 1px; }
  .message__text { white-space: pre-wrap; }
</style>
<script src="/__fixture/lib.js"></script>
<script>
var S = {}, tab = 'person', target = null, confirmStage = 0, open = -1;
function esc(t) {
  return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
function content(m) {
  var side = m.me ? 'right' : 'left';
  if (m.kind === 'text') return '<div class="message__text">' + esc(m.text) + '</div>';
  if (m.kind === 'picture')
    return '<div class="message__image"><div class="message__image-wrap"><img src="' + esc(m.src) + '"></div></div>';
  if (m.kind === 'card')
    return '<div class="message_componet-' + side + '"><div class="CardTitle"> ' + esc(m.title) +
        ' </div><div>¥99.00</div></div>';
  if (m.kind === 'emoticon') return '<div class="message__text"><img class="message__emoticon" src="' + esc(m.src) + '"></div>';
  return '<div class="message__text"></div>';
}
function message(m) {
  if (m.kind === 'bare') return '<div class="msg-item">' + m.html + '</div>';
  if (m.kind === 'time')
    return '<div class="msg-item"><div class="msg-time' + (m.tick ? ' lq-tick' : '') + '">' + esc(m.text) + '</div></div>';
  if (m.kind === 'system') return '<div class="msg-item"><div class="notice">' + esc(m.text) + '</div></div>';
  return '<div class="msg-item"><div class="message_' + (m.me ? 'right' : 'left') + ' message">' +
      '<div class="avatar"></div><div class="nick">' + (m.me ? '客服' : '买家') + '</div>' + content(m) +
      (m.me && S.rerender ? '<span class="read">' + (lqRerendered ? '已读' : '未读') + '</span>' : '') + '</div></div>';
}
function listHtml() {
  var h = '<div class="c_stream-content">';
  (S.rows || []).forEach(function (r, i) {
    h += '<div class="' + esc(r.cls || 'c_stream-item-w') + '" onclick="openRow(' + i + ')">' +
        '<div class="row-in' + (S.marks && i === open ? ' selected' : '') + '">' +
        '<div class="avatar' + (r.mark === 'highlight' ? ' highlight' : '') + '">·</div>' +
        '<span class="alluser-item-name-w"> ' + esc(r.name) + ' </span>' +
        (r.mark === 'reply' ? '<span class="user-none-reply-t">未回复</span>' : '') + '</div></div>';
  });
  return h + '</div>';
}
// The open conversation: its buyer's name over its product panel and
// messages (the row's own, else the page's whatever is open).
function openRowOf() { return open >= 0 ? (S.rows || [])[open] : null; }
function headHtml() {
  var r = openRowOf();
  return r && S.marks ? '<div class="c_chat-title"><span class="c_chat-title-name">' + esc(r.name) + '</span></div>' : '';
}
function convHtml() {
  var r = openRowOf(), h = '';
  var panel = r && 'panel' in r ? r.panel : S.panel;
  if (panel) h += '<div class="chat-product t-bf ">' + esc(panel).replace(/\n/g, '<br>') + '</div>';
  var msgs = r || S.messages ? lqShown(open) : [];
  return h + '<div class="c-c">' + msgs.map(message).join('') + '</div>';
}
function drawConv() { document.getElementById('conv').innerHTML = convHtml(); }
// Draws what an opened conversation changes (the page's own messages and
// panel stay).
function drawOpen() {
  document.querySelectorAll('.row-in').forEach(function (e, k) {
    e.className = 'row-in' + (S.marks && k === open ? ' selected' : '');
  });
  document.getElementById('head').innerHTML = headHtml();
  if (!S.messages) document.getElementById('conv').innerHTML = convHtml();
}
function lqRender() {
  S = lqState();
  open = -1;
  lqRerendered = false;
  var h = '';
  if (S.name) h += '<div class="search-wrap"><span class="ulist-user">' + esc(S.name) + '</span><input placeholder="搜索"></div>';
  if (!S.no_status) h += '<span class="user-status " onclick="statusButton()">在线状态</span>';
  h += '<div id="menu"></div>';
  h += '<div class="c_tabs-nav-container c_tabs-nav-pos_top "><div onclick="statusTab()">当前咨询</div><div>历史</div></div>';
  h += '<div id="list">' + listHtml() + '</div><div id="head">' + headHtml() + '</div><div id="conv">' + convHtml() +
      '</div>';
  h += '<div class="editor-wrap"><div class="tools">' +
      '<div class="tool" onclick="tool(\'#pic-input\')"><div><div><i id="ChatIcons_发送图片">图</i></div></div></div>' +
      '<div class="tool" onclick="tool(\'#file-input\')"><div><div><i id="文件">文</i></div></div></div></div>' +
      '<input type="file" id="pic-input" class="file-input" onchange="uploaded(this, \'image\')">' +
      '<input type="file" id="file-input" class="file-input" onchange="uploaded(this, \'video\')">' +
      '<div class="editor-in"><textarea class="EditorContent " oninput="lqTyped()"></textarea></div>' +
      '<button class="send-button" onclick="lqSend(event)">发送</button></div>';
  h += '<div class="chat-transfer-tag t-f-ac" onclick="togglePanel()">转交</div><div id="transfer"></div><div id="confirm"></div>';
  if (S.fullscreen)
    h += '<div class="fullscreen-dialog-manager">公告<span class="close-icon" onclick="closeDialog(this, \'fullscreen\')">×</span></div>';
  if (S.modal) h += '<div class="modal">提示<button class="cancel" onclick="closeDialog(this, \'modal\')">取消</button></div>';
  document.getElementById('app').innerHTML = h;
  document.querySelector('textarea').value = S.draft || '';
  lqTicking(S.tick_list);
}
function statusButton() {
  lqLog('status', {what: 'button'});
  document.getElementById('menu').innerHTML = '<div class="user-menu-w user-menu "><div onclick="statusEntry()">在线</div>' +
      '<div>忙碌</div><div>离线</div></div>';
}
function statusEntry() { lqLog('status', {what: 'entry'}); document.getElementById('menu').innerHTML = ''; }
function statusTab() { lqLog('status', {what: 'tab'}); }
// A row whose buyer waits (again), for lqBuyerWrites and lqNewBuyer.
function waitAgain(r) {
  r.mark = 'reply';
  if (!('panel' in r)) r.panel = '商品C\n¥59.00';
}
function closeDialog(e, what) { lqLog('click', {what: what}); e.parentNode.remove(); }
function openRow(i) {
  lqLog('open', {name: S.rows[i].name});
  open = i;
  drawOpen();
  moveOn('open');
}
// Answered or handed over: the open row no longer waits.
function served() {
  var r = openRowOf();
  if (!r) return;
  r.mark = '';
  var e = document.querySelectorAll('.row-in')[open];
  e.children[0].className = 'avatar';
  e.querySelectorAll('.user-none-reply-t').forEach(function (m) { m.remove(); });
}
// The console moves on by itself (state "move", once).
function moveOn(when) {
  var next = lqMoveOn(S.move, when, S.rows || [], open, function (r) { return r.mark; }, lqAppend,
                      {system: lqAppendSystem, close: function () { document.getElementById('transfer').innerHTML = ''; }});
  if (next === undefined) return;
  open = next;
  document.getElementById('list').innerHTML = listHtml();
  drawOpen();
}
function tool(css) { if (!S.no_dialog) lqOpenFileDialog(css); }
function uploaded(input, type) { lqLog('upload', {type: type, name: input.files[0].name}); input.value = ''; }
function togglePanel() {
  lqLog('click', {what: 'transfer-button'});
  var p = document.getElementById('transfer');
  if (p.innerHTML) { p.innerHTML = ''; return; }
  moveOn('transfer');
  tab = 'person';
  p.innerHTML = '<div class="chat-transfer-w t-b"><div class="chat-transfer-menue">' +
      '<div onclick="setTab(\'person\')">客服</div><div onclick="setTab(\'group\')">客服组</div></div>' +
      '<input oninput="renderResults(); moveOn(\'transfer_type\')"><div class="chat-transfer-list"></div></div>';
  renderResults();
}
function setTab(t) {
  tab = t;
  // with "redraw_tabs" the console draws its tabs anew at every click
  var menu = document.querySelector('.chat-transfer-menue');
  if (S.redraw_tabs && menu) menu.innerHTML = menu.innerHTML;
  renderResults();
}
function renderResults() {
  var q = document.querySelector('.chat-transfer-w input').value;
  var names = ((tab === 'person' ? S.agents : S.groups) || []).filter(function (n) { return n.indexOf(q) >= 0; });
  var h = names.map(function (n, i) {
    return tab === 'person' ? '<div class="r" onclick="pick(' + i + ')">' + esc(n) + '(在线)</div>'
                            : '<div class="r" onclick="pick(' + i + ')"><span>' + esc(n) + '</span><span>3人在线</span></div>';
  }).join('');
  document.querySelector('.chat-transfer-list').innerHTML = h || '<div>暂无数据</div>';
  window.lqNames = names;
}
function pick(i) {
  target = window.lqNames[i];
  if (S.no_confirm) return;
  confirmStage = 0;
  document.getElementById('confirm').innerHTML =
      '<div class="c_model-wrap t-b">确认转交？<button class="confirm-button" onclick="confirmStep()">确定</button></div>';
}
function confirmStep() {
  var w = document.querySelector('.c_model-wrap');
  if (++confirmStage === 1) {  // the second stage: a new button
    w.innerHTML = '再次确认<button class="confirm-button" onclick="confirmStep()">确定</button>';
    return;
  }
  var r = openRowOf();
  lqLog('transfer', {to: target, tab: tab, buyer: r ? r.name : '', buyer_id: r ? r.id : undefined});
  served();
  document.getElementById('confirm').innerHTML = '';
  document.getElementById('transfer').innerHTML = '';
}
</script></head><body><div id="app"></div></body></html>)HTML";

}  // namespace

// Call it once the server exists and before the adapter reads its settings. The addresses come
// from server.url(), so they fit the server passed in; with a second server the call has to be
// repeated, as the deployment holds one console address at a time.
void serve(FixtureServer& server) {
  // Used twice below, as the target for browsers without a sign-in and as the login address in the
  // deployment, so that both name the same page.
  const std::string login = server.url(kLoginHost, kLoginPath);
  // The login page is open to any browser, signed in or not; a plain page() is enough, since the
  // answer does not depend on the request.
  server.page(kLoginHost, kLoginPath, [](const httplib::Request&, const std::string&) { return std::string(kLoginPage); });
  // The console itself needs a sign-in, and the server gets the login address for browsers that
  // have none. The same HTML goes to every account; what differs is the state the script fetches
  // once it runs in the browser.
  server.signed_page(kConsoleHost, "/", login,
                     [](const httplib::Request&, const std::string&) { return std::string(kConsole); });
  // Works on a copy of the current deployment, so settings other than the JD console's keep their
  // values. Nothing takes effect until set_current() at the end.
  lq::config::Deploy d = lq::config::current();
  d.set("web_consoles.jingdongweb.url", server.url(kConsoleHost, "/"));
  d.set("web_consoles.jingdongweb.login_url", login);
  // Names the host whose cookies are left out when a saved login is put into a browser. With
  // dd.jd.test here, the lq_host cookie of saved_cookies() is dropped and lq_sid, saved for the
  // parent domain, is kept.
  d.set("web_consoles.jingdongweb.cookie_exclude_domain", kConsoleHost);
  d.set("web_consoles.jingdongweb.cookie_only_domain", "");
  // Replaces the deployment in one step, after the four values are set, so no reader gets the new
  // console address with the old login address.
  lq::config::set_current(d);
}

// Gives one cookie on each side of the domain rule set in serve(), so a test can tell whether the
// rule was applied: after a restored login lq_sid has to be in the browser and lq_host must not
// be. Both carry the account name as their value. The names are part of the contract with the
// tests, which look the cookies up by them.
nlohmann::ordered_json saved_cookies(const std::string& account) {
  // The leading dot makes this a cookie of the whole parent domain, so it reaches both dd.jd.test
  // and passport.jd.test; the second one is bound to the console host.
  return {{{"name", "lq_sid"}, {"value", account}, {"domain", ".jd.test"}, {"path", "/"}},
          {{"name", "lq_host"}, {"value", account}, {"domain", kConsoleHost}, {"path", "/"}}};
}

}  // namespace lq::test::jd
