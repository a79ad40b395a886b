/*
 * Serves a simulated customer-service console made of three fixed HTML pages (login, back office
 * and chat workspace) and points the configuration at it. serve registers the pages and then
 * rewrites the console settings, so code that takes its console address from the configuration
 * arrives here; saved_cookies builds a cookie list for the same domains those settings name. The
 * behaviour sits in the workspace page's script: lqRender draws the page from the object lqState
 * returns, and actions such as opening a row, uploading or handing a conversation over are
 * reported through lqLog.
 */
#include "adapters/doudian_web/doudian_pages.h"

#include "config/deploy.h"

namespace lq::test::doudian {
namespace {

// Plain text asking for a QR scan, with no script or form, so nothing on the page itself can
// complete a login. Its title and wording differ from the other two pages, which lets a caller
// tell from the content where it landed.
const char* kLoginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>抖店登录-抖店后台-抖音电商后台</title></head><body><div class="qr">请使用抖店App扫码登录</div></body></html>)HTML";

// Holds just a title and the menu container with its entries. There is no script, so unlike the
// workspace it neither reads state nor logs anything.
const char* kBackOffice = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>抖店后台</title></head>
<body><div id="menu_app">首页 订单 商品</div></body></html>)HTML";

// lqRender rebuilds the whole page and resets open to -1, so no conversation is open until openRow
// or moveOn sets an index. tick and served reach a row's waiting time as children[0].children[3],
// so listHtml must keep it fourth, after avatar, dot and name; wait_s 75 shows as 1分15秒 and, after
// one tick, 1分16秒. A transfer is logged only in handOver: with S.confirm, pick merely stores the
// name and confirmTransfer completes it. A picture is logged on Enter, a video in confirmVideo.
// The HTML delimiter is needed because the script contains a parenthesis followed by a quote.
const char* kWorkspace = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>抖店飞鸽工作台</title>
<style>
  img { width: 16px; height: 16px; display: inline-block; }
  .ReactVirtualized__Grid__innerScrollContainer { min-height: 40px; }
  #list { max-height: 560px; overflow-y: auto; }
  .editor { position: fixed; left: 10px; top: 700px; }
  #blocker { position: fixed; left: 0; top: 650px; width: 100%; height: 300px; background: rgba(0, 0, 0, 0.2); }
</style>
<script src="/__fixture/lib.js"></script>
<script>
var S = {}, tab = 'person', pendingPicture = null, pendingVideo = null, pendingTransfer = null, open = -1;
function esc(t) {
  return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}
function lines(ls) { return (ls || []).map(function (l) { return '<div>' + esc(l) + '</div>'; }).join(''); }
function avatar() { return '<img alt="头像" src="/avatar.png">'; }
function bubble(m, text) {
  return '<div class="leaveMessage' + (m.me ? ' messageIsMe' : '') + '">' + esc(text) + '</div>';
}
function message(m) {
  var h = '<div class="msgItemWrap">';
  if (m.kind === 'text') h += avatar() + bubble(m, m.text) + (m.me && S.rerender ? '<span>' + (lqRerendered ? '已读' : '未读') + '</span>' : '');
  else if (m.kind === 'emoji') {
    h += avatar() + bubble(m, '');
    (m.alts || []).forEach(function (a) { h += '<img alt="' + esc(a) + '" src="/emoji.png">'; });
  } else if (m.kind === 'picture') h += avatar() + '<img alt="" src="' + esc(m.src) + '">' + (m.read ? '<span>已读</span>' : '');
  else if (m.kind === 'card') h += avatar() + '<div class="chatd-card-main">' + lines(m.lines) + '</div>' + (m.read ? '<span>已读</span>' : '');
  else if (m.kind === 'notice') h += '<div class="notice">' + lines(m.lines) + '</div>';
  else if (m.kind === 'bare') h += m.html;
  else if (m.kind === 'time') h += '<span class="time' + (m.tick ? ' lq-tick' : '') + '">' + esc(m.text) + '</span>';
  else if (m.kind === 'system') h += '<div class="notice"><div>' + esc(m.text) + '</div></div>';
  return h + '</div>';
}
function listHtml() {
  var h = '<div class="ReactVirtualized__Grid__innerScrollContainer">';
  (S.rows || []).forEach(function (r, i) {
    h += '<div class="row" onclick="openRow(' + i + ')"><div><img alt="头像" src="/a.png"><span>·</span><div><span> ' +
        esc(r.name) + ' </span></div><span>' + esc(waitLabel(r)) + '</span></div></div>';
  });
  return h + '</div>';
}
// The open conversation: its buyer's name over its messages (the row's
// own, else the page's whatever is open).
function openRowOf() { return open >= 0 ? (S.rows || [])[open] : null; }
function headHtml() {
  var r = openRowOf();
  return r && S.marks ? '<div class="chat-title" data-qa-id="qa-chat-title">' + esc(r.name) + '</div>' : '';
}
function convHtml() {
  var msgs = open >= 0 || S.messages ? lqShown(open) : [];
  return msgs.length ? '<div class="msgs">' + msgs.map(message).join('') + '</div>' : '';
}
function drawConv() { document.getElementById('conv').innerHTML = convHtml(); }
// Draws what an opened conversation changes (the page's own messages stay).
function drawOpen() {
  document.getElementById('head').innerHTML = headHtml();
  if (!S.messages) document.getElementById('conv').innerHTML = convHtml();
}
function lqRender() {
  S = lqState();
  open = -1;
  lqRerendered = false;
  var h = '';
  if (S.name) h += '<div class="acc"><div class="acc-name">' + esc(S.name) +
      '</div><div><div><span data-guide="MAX_SERVICE_NUM">接待上限</span></div></div></div>';
  if (S.popup) h += '<div class="auxo-modal">公告<img class="logo" src="/logo.png"><img src="/close.png" onclick="closePopup()"></div>';
  h += '<div id="list">' + listHtml() + '</div><div id="head">' + headHtml() + '</div><div id="conv">' + convHtml() +
      '</div>';
  // the clock runs on through later drawings
  if ((S.tick_ms || 0) !== tickMs) {
    clearInterval(ticker);
    tickMs = S.tick_ms || 0;
    if (tickMs) ticker = setInterval(tick, tickMs);
  }
  h += '<div class="editor"><input type="file" class="pic" onchange="pictureChosen(this)">' +
      '<input type="file" class="vid" onchange="videoChosen(this)"><textarea oninput="lqTyped()"></textarea>' +
      '<div class="tools"><span>表情</span><span>图片</span><button class="send" onclick="lqSend(event)">发送</button></div></div>';
  h += '<div class="transfer"><div id="popup" style="display:none"></div><div><div>' +
      '<button data-qa-id="qa-transfer-conversation" onclick="togglePopup()">转接</button></div></div></div>';
  h += '<div id="confirm-area"></div><div id="video-area"></div>';
  if (S.blocked) h += '<div id="blocker"></div>';
  document.getElementById('app').innerHTML = h;
  document.querySelector('textarea').value = S.draft || '';
  lqTicking(S.tick_list);
}
// A row with wait_s shows how long its buyer has waited, one second more
// at every tick.
var ticker = null, tickMs = 0;
function waitLabel(r) { return r.wait_s === undefined ? r.wait : Math.floor(r.wait_s / 60) + '分' + (r.wait_s % 60) + '秒'; }
function tick() {
  var rows = document.querySelectorAll('.row');
  (S.rows || []).forEach(function (r, i) {
    if (r.wait_s === undefined || !rows[i]) return;
    r.wait_s++;
    rows[i].children[0].children[3].textContent = waitLabel(r);
  });
}
// A row whose buyer waits (again), for lqBuyerWrites and lqNewBuyer.
function waitAgain(r) { r.wait = '1分钟'; }
function closePopup() { lqLog('click', {what: 'popup-close'}); document.querySelector('.auxo-modal').remove(); }
function openRow(i) {
  lqLog('open', {name: S.rows[i].name});
  open = i;
  drawOpen();
  moveOn('open');
}
// Answered or handed over: the open row (with none open, every row) no
// longer waits.
function served() {
  var r = openRowOf();
  (S.rows || []).forEach(function (row, i) {
    if (!r || i === open) delete row.wait_s;
  });
  document.querySelectorAll('.row').forEach(function (e, i) {
    if (!r || i === open) e.children[0].children[3].textContent = '';
  });
  if (r) r.wait = '';
}
// The console moves on by itself (state "move", once).
function moveOn(when) {
  var next = lqMoveOn(S.move, when, S.rows || [], open, function (r) { return /分|秒|小时/.test(waitLabel(r) || ''); },
                      lqAppend, {system: lqAppendSystem, close: function () {
                        document.getElementById('popup').style.display = 'none';
                      }});
  if (next === undefined) return;
  open = next;
  document.getElementById('list').innerHTML = listHtml();
  drawOpen();
}
function pictureChosen(input) { pendingPicture = input.files[0].name; input.value = ''; }
document.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && pendingPicture) {
    lqLog('upload', {type: 'image', name: pendingPicture});
    pendingPicture = null;
  }
});
function videoChosen(input) {
  pendingVideo = input.files[0].name;
  input.value = '';
  if (S.video_confirm) document.getElementById('video-area').innerHTML =
      '<div class="auxo-modal-content"><button onclick="pendingVideo = null">取消</button>' +
      '<button onclick="confirmVideo()">发送</button></div>';
}
function confirmVideo() {
  lqLog('upload', {type: 'video', name: pendingVideo});
  pendingVideo = null;
  document.getElementById('video-area').innerHTML = '';
}
window.addEventListener('lq-maximize', function () {
  var b = document.getElementById('blocker');
  if (b) b.remove();
});
function togglePopup() {
  var p = document.getElementById('popup');
  lqLog('click', {what: 'transfer-button'});
  if (p.style.display === 'none') {
    moveOn('transfer');
    p.style.display = 'block';
    tab = 'person';
    p.innerHTML = '<div class="auxo-tabs-tab-btn" onclick="setTab(\'person\')">客服</div>' +
        '<div class="auxo-tabs-tab-btn" onclick="setTab(\'group\')">技能组</div>' +
        '<input class="person-search" oninput="renderEntries(); moveOn(\'transfer_type\')">' +
        '<input class="group-search" oninput="renderEntries(); moveOn(\'transfer_type\')">' +
        '<div id="entries"></div>';
    renderEntries();
  } else {
    p.style.display = 'none';
  }
}
function setTab(t) {
  tab = t;
  // with "redraw_tabs" the workspace draws its tabs anew at every click
  if (S.redraw_tabs) document.querySelectorAll('#popup .auxo-tabs-tab-btn').forEach(function (b) { b.outerHTML = b.outerHTML; });
  renderEntries();
}
function renderEntries() {
  var q = document.querySelector(tab === 'person' ? '.person-search' : '.group-search').value;
  var names = (tab === 'person' ? S.agents : S.groups) || [];
  document.getElementById('entries').innerHTML = names.filter(function (n) { return n.indexOf(q) >= 0; })
      .map(function (n) { return '<div data-qa-id="qa-transfer-customer" onclick="pick(this.textContent)">' + esc(n) + '</div>'; })
      .join('');
}
function pick(name) {
  if (S.confirm) {
    pendingTransfer = name;
    document.getElementById('confirm-area').innerHTML =
        '<div class="auxo-popover-buttons"><button>取消</button><button onclick="confirmTransfer()">仍要转接</button></div>';
    return;
  }
  handOver(name);
}
function handOver(name) {
  var r = openRowOf();
  lqLog('transfer', {to: name, tab: tab, buyer: r ? r.name : '', buyer_id: r ? r.id : undefined});
  served();
  document.getElementById('popup').style.display = 'none';
}
function confirmTransfer() {
  handOver(pendingTransfer);
  document.getElementById('confirm-area').innerHTML = '';
}
</script></head><body><div id="app"></div></body></html>)HTML";

}  // namespace

// Registers the pages first and changes the configuration last, so the configured addresses
// already have their pages when they take effect. The change goes through the current
// configuration rather than a value handed back, so it reaches beyond the server passed in:
// whatever reads the configuration afterwards gets these addresses.
void serve(FixtureServer& server) {
  // Worked out once because three places need the same address: both signed pages below and the
  // login_url setting. Building it separately in each would let them drift apart.
  const std::string login = server.url(kLoginHost, kLoginPath);
  // Registered with page, not signed_page, since the login page has to be reachable before anyone
  // is signed in. The handler ignores the request and returns the same text each time.
  server.page(kLoginHost, kLoginPath, [](const httplib::Request&, const std::string&) { return std::string(kLoginPage); });
  // The back office shares kLoginHost with the login page and differs only by path, so kLoginPath
  // must not be "/" or the two would claim the same address.
  server.signed_page(kLoginHost, "/", login,
                     [](const httplib::Request&, const std::string&) { return std::string(kBackOffice); });
  // The workspace has its own host, apart from login and back office. The handler sends identical
  // HTML whatever the request holds; differences between scenarios come in through the state the
  // page's script reads when it draws, so a new scenario needs no new handler.
  server.signed_page(kWorkHost, kWorkPath, login,
                     [](const httplib::Request&, const std::string&) { return std::string(kWorkspace); });
  // Starting from the current configuration keeps every setting other than the four below; a fresh
  // Deploy would lose what was set before.
  lq::config::Deploy d = lq::config::current();
  // Uses the same host and path constants as the workspace registration above. If one side changes
  // alone, the configured address no longer leads to the page.
  d.set("web_consoles.doudianweb.url", server.url(kWorkHost, kWorkPath));
  d.set("web_consoles.doudianweb.login_url", login);
  // This is the domain of the lq_host cookie in saved_cookies, so the list there contains one
  // entry that this setting names for exclusion.
  d.set("web_consoles.doudianweb.cookie_exclude_domain", kLoginHost);
  // The same text as the domain of the lq_sid cookie, leading dot included. It is written out in
  // both places, so a change here has to be repeated in saved_cookies.
  d.set("web_consoles.doudianweb.cookie_only_domain", ".dd.test");
  // Hands over the four settings together once they are complete, so the workspace address and its
  // login address change as a pair.
  lq::config::set_current(d);
}

// Builds one cookie for each of the two domains that serve writes into the cookie settings, so a
// caller's domain filter has both an entry to keep and one to drop. Both carry the account as
// their value, so saved_cookies("a1") gives lq_sid and lq_host each with the value "a1". An empty
// account is not refused and gives cookies with empty values.
nlohmann::ordered_json saved_cookies(const std::string& account) {
  // The braces decide the JSON type: a list made only of two-element lists that begin with a
  // string becomes an object, so each cookie is an object while the outer list stays an array. A
  // third element in one of the pairs would turn that cookie into an array. ordered_json keeps the
  // keys in the order written: name, value, domain, path.
  return {{{"name", "lq_sid"}, {"value", account}, {"domain", ".dd.test"}, {"path", "/"}},
          {{"name", "lq_host"}, {"value", account}, {"domain", kLoginHost}, {"path", "/"}}};
}

}  // namespace lq::test::doudian
