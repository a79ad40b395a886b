/*
 * Plays the merchant console for the adapter tests: one static HTML document whose script keeps
 * the conversations, pop-ups and dialogs in browser memory, plus helpers that build the message
 * HTML shown in it. Registration puts both pages on the fixture server and points the deployment
 * settings at them, and the tests do this before they construct an adapter. A test then stores a
 * state for an account and has the page drawn; the script rebuilds its elements from that state
 * and reports what was pressed or sent through the page log. The helpers' strings travel in that
 * state as msgs and are inserted unescaped, so text must be escaped while the strings are built.
 */
#include "adapters/web_console/fixture_server.h"
#include "adapters/pdd_web/pdd_pages.h"

#include "config/deploy.h"

namespace lq::test::pdd {
namespace {

// lqRender() replaces S with the stored state, so messages added in the browser last only until
// the next render. draw() rebuilds the rows, then drawMsgs() the open conversation. served() marks
// the row in the last chat-list by its index, because a hidden list may stand before the real one
// and the rows keep the order of S.rows. In send(), moveOn runs before the interceptor check and
// the append, so a text can land in another conversation than the one it was typed for.
// pickAgent() shows a popover on the body while the search holds text, and a box inside the dialog
// when it is empty.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>拼多多商家后台</title>
<style>
  img { width: 16px; height: 16px; display: inline-block; }
  #mask { position: fixed; left: 0; top: 0; width: 100%; height: 100%; background: rgba(0, 0, 0, 0.3); display: none; }
  .tranform-chat-dialog { position: absolute; left: 200px; top: 20px; width: 600px; background: #fff; }
  .transform-list-popover { position: fixed; left: 900px; top: 20px; background: #fff; }
</style>
<script src="/__fixture/lib.js"></script>
<script>
var S = {}, open = -1;
function esc(t) {
  return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
function lqRender() {
  S = lqState();
  open = (S.open === undefined) ? -1 : S.open;
  rerendered = false;
  draw();
  document.querySelector('textarea').value = S.draft || '';
  lqTicking(S.tick_list);
}
function waiting(r) { return r.cls && r.cls !== 'already-unreply'; }
function row(r, i) {
  var item = r.no_item ? '<span>' + esc(r.name) + '</span>' :
      '<div class="chat-item' + (S.marks && i >= 0 && i === open ? ' active' : '') + '" onclick="openRow(' + i + ')">' +
      '<span class="chat-nickname">' + esc(r.name) + '</span></div>';
  return '<div class="' + esc(r.cls || '') + '">' + item + '</div>';
}
function draw() {
  var h = '';
  if (S.name) h += '<div class="header panel-tab-header"><span class="nickname" title="' + esc(S.name) + '">' +
      esc(S.name) + '</span></div>';
  if (S.fullscreen) h += '<div class="fullscreen-dialog-manager">新功能介绍<span class="close-icon" ' +
      'onclick="S.fullscreen = false; lqLog(\'click\', {what: \'fullscreen\'}); draw()">×</span></div>';
  if (S.modal) h += '<div class="modal">公告<button class="cancel" ' +
      'onclick="S.modal = false; lqLog(\'click\', {what: \'modal\'}); draw()">取消</button></div>';
  if (S.hidden_list) h += '<div class="chat-list" style="' + esc(S.hidden_list) + '">' +
      row({cls: 'unreply', name: '隐藏买家'}, -1) + '</div>';
  h += '<div class="chat-list">' + (S.rows || []).map(row).join('') + '</div>';
  document.getElementById('top').innerHTML = h;
  drawMsgs();
  document.querySelectorAll('.repeat-interceptor-popup').forEach(function (p) { p.remove(); });
  document.getElementById('quick').setAttribute('accept', S.no_quick ? 'image/*' : 'image/jpeg,image/jpg,image/png');
}
// The open conversation's messages, drawn afresh (with `rerender` in the
// state, under a time label; with `keep_last`, only that many of the
// newest).
function drawMsgs() {
  var m = '';
  if (open >= 0 && S.rows && S.rows[open]) {
    var msgs = S.rows[open].msgs || [];
    if (S.keep_last) msgs = msgs.slice(-S.keep_last);
    var items = msgs.map(function (x) { return '<li>' + x + '</li>'; });
    if (S.rerender) items.unshift('<li><span class="msg-time">12:0' + (rerendered ? 1 : 0) + '</span></li>');
    if (S.tick_list) items.unshift('<li><span class="msg-time lq-tick">12:00</span></li>');
    m = '<ul class="msg-list">' + items.join('') + '</ul>';
  }
  document.getElementById('msgs').innerHTML = m;
}
function sellerHtml(t) {
  return '<div class="cs-item unread"><img class="avatar" src="/a.png"><span class="nick">客服</span>' +
      '<div class="msg-content">' + esc(t) + '</div></div>';
}
function buyerHtml(t) { return '<div class="buyer-item"><img class="avatar" src="/a.png"><div class="msg-content">' + esc(t) + '</div></div>'; }
// A note of the console's own comes into conversation `i`.
function appendSystem(i, t) {
  var r = S.rows[i];
  r.msgs = (r.msgs || []).concat(['<div class="msg-system">' + esc(t) + '</div>']);
  if (i === open) drawMsgs();
}
// A message comes into conversation `i`; one of the seller's answers it.
function append(i, seller, t, byHand) {
  var r = S.rows[i];
  r.msgs = (r.msgs || []).concat([seller ? sellerHtml(t) : buyerHtml(t)]);
  if (seller && i === open && !(byHand && S.keeps_waiting)) served();
  if (i === open) drawMsgs();
}
// While the reply is typed (state "rerender", once): the same messages in
// new elements, the seller's read, the time label on.
var rerendered = false;
function typed() {
  if (S.rerender && !rerendered && open >= 0) {
    rerendered = true;
    S.rows[open].msgs = (S.rows[open].msgs || []).map(function (x) { return x.replace('cs-item unread', 'cs-item isread'); });
    drawMsgs();
  }
  moveOn('type');
}
function openRow(i) { lqLog('click', {what: 'row'}); open = i; draw(); moveOn('open'); }
// The buyers of a long run: row i's buyer writes again and waits, a new
// buyer comes, a row leaves the list.
function lqBuyerWrites(i, t) {
  var r = S.rows[i];
  r.cls = 'unreply';
  r.msgs = (r.msgs || []).concat([buyerHtml(t)]);
  draw();
}
function lqNewBuyer(name, t) {
  S.rows = (S.rows || []).concat([{cls: 'unreply', name: name, msgs: [buyerHtml(t)]}]);
  draw();
}
function lqRowLeaves(i) {
  S.rows.splice(i, 1);
  if (open === i) open = -1; else if (open > i) open--;
  draw();
}
function send(ev) {
  lqPress(ev, openName(), function (text) {
    moveOn('send');  // the console switches at the very press
    if (S.intercept > 0) {
      S.intercept--;
      lqLog('refused', {text: text});
      var f = document.querySelector('.footer'), p = document.createElement('div');
      p.className = 'repeat-interceptor-popup';
      p.innerHTML = '<button>继续发送</button>' +
          (S.only_continue ? '' : '<button onclick="this.parentNode.remove()">修改后发送</button>');
      f.insertBefore(p, f.children[1]);
      return;
    }
    lqLog('sent', {text: text, to: openName(), to_id: openId()});
    if (open >= 0 && S.rows[open]) append(open, true, text);
  });
}
function openName() { return open >= 0 && S.rows[open] ? S.rows[open].name : ''; }
function openId() { return open >= 0 && S.rows[open] ? S.rows[open].id : undefined; }
// Answered or handed over: the open row no longer waits.
function served() {
  if (open < 0 || !S.rows[open]) return;
  S.rows[open].cls = 'already-unreply';
  var lists = document.querySelectorAll('.chat-list');
  lists[lists.length - 1].children[open].className = 'already-unreply';
}
// The console moves on by itself (state "move", once).
function moveOn(when) {
  var next = lqMoveOn(S.move, when, S.rows || [], open, waiting, append, {system: appendSystem, close: function () {
    document.getElementById('mask').style.display = 'none';
  }});
  if (next === undefined) return;
  open = next;
  draw();
}
var pending = null;
function chosen(input, road) {
  pending = {name: input.files[0].name, road: road};
  input.value = '';
  document.getElementById('preview').style.display = 'block';
}
function confirmPicture() {
  lqLog('upload', pending);
  pending = null;
  document.getElementById('preview').style.display = 'none';
}
function pictureIcon() {
  lqLog('click', {what: 'picture-icon'});
  if (!S.no_dialog) lqOpenFileDialog('#slow');
}
function videoButton() {
  document.querySelector('.send-video-tips').style.display = 'block';
  videos();
}
function videos() {
  var q = document.querySelector('.send-video-tips input').value;
  document.getElementById('video-items').innerHTML = (S.videos || []).filter(function (n) { return n.indexOf(q) >= 0; })
      .map(function (n) {
        return '<div class="video-item"><span>' + esc(n) + '</span><button onclick="lqLog(\'video\', {name: \'' + esc(n) +
            '\'}); document.querySelector(\'.send-video-tips\').style.display = \'none\'">发送</button></div>';
      }).join('');
}
function openTransfer() {
  lqLog('click', {what: 'transfer-open'});
  moveOn('transfer');
  document.getElementById('agent-search').value = '';
  document.getElementById('remark-area').innerHTML = '';
  shownFor = null;
  document.getElementById('mask').style.display = 'block';
  agents();
}
function closeTransfer() {
  lqLog('click', {what: 'transfer-close'});
  document.getElementById('mask').style.display = 'none';
  document.querySelectorAll('body > .transform-list-popover').forEach(function (p) { p.remove(); });
}
var shownFor = null;  // the query the rows were drawn for
function agents() {
  var q = document.getElementById('agent-search').value;
  if (q === shownFor) return;
  if (S.redraw_dialog && q === '' && shownFor) {
    // the search emptied: the console draws its dialog anew
    var d = document.querySelector('.tranform-chat-dialog');
    d.parentNode.replaceChild(d.cloneNode(true), d);
  }
  shownFor = q;
  document.querySelector('.tranform-chat-dialog tbody').innerHTML = (S.agents || [])
      .filter(function (n) { return n.indexOf(q) >= 0; })
      .map(function (n) {
        return '<tr><td>' + esc(n) + '</td><td><span class="item-btn-transfer  el-popover__reference" ' +
            'onclick="pickAgent(this)">转移</span></td></tr>';
      }).join('');
}
function pickAgent(el) {
  var name = el.parentNode.parentNode.children[0].textContent;
  if (document.getElementById('agent-search').value) {
    var p = document.createElement('div');
    p.className = 'el-popover el-popper none-padding-popover transform-list-popover';
    p.setAttribute('data-to', name);
    p.innerHTML = '<input class="el-input__inner"><span class="edit-submit-span" onclick="submitRemark(this, \'popover\')">确定</span>';
    document.body.appendChild(p);
  } else {
    document.getElementById('remark-area').innerHTML = '<div class="transfer-remark-edit-box" data-to="' + esc(name) +
        '"><input><span class="edit-submit-span" onclick="submitRemark(this, \'box\')">确定</span></div>';
  }
}
function submitRemark(el, via) {
  var box = el.parentNode;
  lqLog('transfer', {to: box.getAttribute('data-to'), remark: box.querySelector('input').value, via: via,
                     buyer: openName(), buyer_id: openId()});
  served();
  if (via === 'popover') box.remove(); else box.parentNode.innerHTML = '';
  document.getElementById('mask').style.display = 'none';
}
</script></head><body>
<div id="top"></div>
<div id="chat">
  <span class="transfer-chat-wrap" onclick="openTransfer()">转移会话</span>
  <div id="msgs"></div>
  <div id="editor">
    <div class="toolbar">
      <span class="chat-icon chat-icon-picture el-popover__reference" onclick="pictureIcon()">图片</span>
      <span title="发送视频" onclick="videoButton()">视频</span>
      <input type="file" id="quick" accept="image/jpeg,image/jpg,image/png" style="display:none" onchange="chosen(this, 'quick')">
      <input type="file" id="slow" style="display:none" onchange="chosen(this, 'slow')">
    </div>
    <div class="input-wrap"><div class="input-inner"><textarea></textarea></div></div>
    <div class="footer"><span class="tip">按Enter发送</span><button class="send-btn" onclick="send(event)">发送</button></div>
  </div>
  <div id="preview" style="display:none">图片预览<button class="btn-ok" onclick="confirmPicture()">发送</button></div>
  <div class="send-video-tips" style="display:none"><input><div id="video-items"></div></div>
</div>
<div id="mask" onclick="if (event.target === this) closeTransfer()"><div class="el-dialog el-dialog--center tranform-chat-dialog">
  <input id="agent-search" oninput="agents(); moveOn('transfer_type')" onchange="agents()">
  <table><tbody></tbody></table><div id="remark-area"></div>
</div></div>
<script>document.querySelector('.send-video-tips input').addEventListener('input', videos);
document.querySelector('textarea').addEventListener('input', typed);</script>
</body></html>)HTML";

// Carries the same title as the console, so a title match alone cannot tell a signed-in window
// from one waiting for a scan. It has no header, no chat list and no fixture script, so it neither
// reads a state nor writes to the page log.
const char* kLoginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>拼多多商家后台</title></head>
<body><div class="login">请使用拼多多商家版App扫码登录</div></body></html>)HTML";

}  // namespace

// Takes a server that is already running far enough to give out addresses, since the URLs written
// to the settings come from it. The settings are process-wide: whatever reads them after this call
// gets the fixture's addresses, and a later call with another server replaces them.
void serve(FixtureServer& server) {
  // Built once and used twice, as the place a visitor without a sign-in is led to and as the
  // configured login address, so the two cannot drift apart.
  const std::string login = server.url(kHost, kLoginPath);
  server.page(kHost, kLoginPath, [](const httplib::Request&, const std::string&) { return std::string(kLoginPage); });
  // The handler ignores both its arguments and gives each account the same HTML. What differs
  // between accounts comes later, when the script in the page calls lqState().
  server.signed_page(kHost, kPath, login, [](const httplib::Request&, const std::string&) { return std::string(kPage); });
  // Works on a copy: the two set() calls below change only d, and nothing else sees the new
  // addresses until set_current() puts the copy in place. Settings other than these two keep their
  // values.
  lq::config::Deploy d = lq::config::current();
  // The "#/" is a fragment, which a browser keeps to itself and does not send, so the request
  // still arrives at kPath and finds the page registered above.
  d.set("web_consoles.pddweb.url", server.url(kHost, std::string(kPath) + "#/"));
  d.set("web_consoles.pddweb.login_url", login);
  lq::config::set_current(d);
}

// The cookie's value is the account name itself, so a test can write the same login by hand, as
// the queue of requested windows does for 丁店. The domain .pdd.test covers the host mms.pdd.test.
nlohmann::ordered_json saved_cookies(const std::string& account) {
  // The brace levels matter: the four pairs form one object, and the level around them makes an
  // array holding that object. With one level fewer the result would be a bare object instead of a
  // list of cookies.
  return {{{"name", "lq_sid"}, {"value", account}, {"domain", ".pdd.test"}, {"path", "/"}}};
}

// The content goes in as it stands, so it must already be HTML. The avatar comes first, which
// means that even a plain text message contains an img; a reader has to look inside the content
// element to tell a picture from a text.
std::string buyer(const std::string& content_html) {
  return "<div class=\"buyer-item\"><img class=\"avatar\" src=\"/a.png\">" + content_html + "</div>";
}
// Differs from the buyer's item by its class and by the nick span, which makes the content the
// third child instead of the second. The class is "isread", while a text sent in the page is drawn
// as "unread" until typing in the rerender state turns it over.
std::string seller(const std::string& content_html) {
  return "<div class=\"cs-item isread\"><img class=\"avatar\" src=\"/a.png\"><span class=\"nick\">客服</span>" +
         content_html + "</div>";
}
// Base of the plain-text elements below. Only t is escaped; cls is written straight into the
// attribute, so it must be a class list without quotes. Several classes may be given, as in
// "msg-content faq".
std::string text(const std::string& cls, const std::string& t) {
  return "<div class=\"" + cls + "\">" + html_escape(t) + "</div>";
}
std::string buyer_text(const std::string& t) { return buyer(text("msg-content", t)); }
std::string seller_text(const std::string& t) { return seller(text("msg-content", t)); }
// The extra class "image-msg" is all that separates this from an emoticon, whose markup is
// otherwise the same. src goes in unescaped, so it must hold no quotes.
std::string picture(const std::string& src) { return "<div class=\"msg-content image-msg\"><img src=\"" + src + "\"></div>"; }
std::string emoticon(const std::string& src) { return "<div class=\"msg-content\"><img src=\"" + src + "\"></div>"; }
// Wrapped in one more div with an empty class, so the content sits a level deeper than in the
// other messages. The spaces around the name are deliberate input for the reader, which has to
// trim them before the title can match an entry of the goods settings.
std::string product_card(const std::string& name) {
  return "<div class=\"\"><div class=\"msg-content good-card clearfix\"><img src=\"/g.png\"><span class=\"good-name\"> " +
         html_escape(name) + " </span><span>￥59</span></div></div>";
}
// Each value stands in a span of its own class. id is the whole label, such as "订单编号：123", not the
// bare number, and the reader's line repeats it in that form.
std::string order_card(const std::string& name, const std::string& status, const std::string& aftersale,
                       const std::string& id) {
  return "<div class=\"msg-content order-card\"><span class=\"good-name\">" + html_escape(name) +
         "</span><span class=\"order-status\">" + html_escape(status) + "</span><span class=\"aftersale-status\">" +
         html_escape(aftersale) + "</span><span class=\"order-id\">" + html_escape(id) + "</span></div>";
}
// Stands directly in the message element without a buyer or seller item around it, as system_msg
// and address_card do, so it is the class and not the side that gives its kind.
std::string notice(const std::string& t) { return text("notify-card", t); }
// Uses the same class as the page's own appendSystem(), so a note put in through the state and one
// that arrives while the page runs look alike to a reader.
std::string system_msg(const std::string& t) { return text("msg-system", t); }
// The buttons appear in the order given, which counts when more than one of them could be pressed.
// An empty list gives a card with no button.
std::string address_card(const std::string& name, const std::vector<std::string>& buttons) {
  // Name and price share one span, as in "格子衬衫 实收￥59", so whoever reads the product name has to
  // cut the price part off.
  std::string h = "<div class=\"lego-card show-middle clear-style\"><div>修改地址申请</div><div class=\"goods\"><img src=\"/g.png\">"
                  "<span>" + html_escape(name) + " 实收￥59</span></div>";
  // A press does nothing on the card except log its own label as `what`. A test therefore learns
  // which button was chosen from the click log, and pressing one neither removes the card nor
  // changes the row.
  for (const auto& b : buttons)
    h += "<button onclick=\"lqLog('click', {what: this.textContent})\">" + html_escape(b) + "</button>";
  return h + "</div>";
}

}  // namespace lq::test::pdd
