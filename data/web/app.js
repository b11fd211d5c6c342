// The web view's page: every text that comes from a caller, the caller log or the phone book
// goes into the page through textContent, never as markup.
'use strict';

const NUMBER_LABELS = ['General', 'Cell', 'Home', 'Office', 'Fax', 'Other 1', 'Other 2', 'Other 3', 'Other 4'];
let csrf = '';
let events = null;
let view = 'calls';

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

async function api(path, form) {
  const options = { credentials: 'same-origin', headers: {} };
  if (form) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    options.headers['X-CSRF-Token'] = csrf;
    options.body = new URLSearchParams(form).toString();
  }
  const response = await fetch(path, options);
  let body = {};
  try { body = await response.json(); } catch (e) { body = {}; }
  if (response.status === 401 && !path.startsWith('/api/login')) showLogin();
  if (!response.ok) throw new Error(body.error || ('HTTP ' + response.status));
  return body;
}

// ---- login ----

function showLogin() {
  if (events) { events.close(); events = null; }
  $('app').hidden = true;
  $('login').hidden = false;
  $('password').focus();
}

async function login(event) {
  event.preventDefault();
  $('login-error').textContent = '';
  try {
    const body = await api('/api/login', { password: $('password').value });
    csrf = body.csrf;
    $('password').value = '';
    start();
  } catch (e) {
    $('login-error').textContent = e.message;
  }
}

async function logout() {
  try { await api('/api/logout', {}); } catch (e) { /* the session is gone either way */ }
  csrf = '';
  showLogin();
}

function start() {
  $('login').hidden = true;
  $('app').hidden = false;
  show(view);
  listen();
}

// ---- views ----

function show(name) {
  view = name;
  for (const tab of document.querySelectorAll('button.tab')) tab.classList.toggle('active', tab.dataset.view === name);
  for (const section of document.querySelectorAll('.view')) section.hidden = section.id !== 'view-' + name;
  if (name === 'calls') loadCalls();
  if (name === 'lines') api('/api/lines').then((b) => showLines(b.lines)).catch(() => {});
  if (name === 'book') loadBook();
  if (name === 'settings') loadSettings();
  if (name === 'screening') loadScreening();
  if (name === 'stats') loadStats();
}

function setNewCount(count) {
  const badge = $('new-count');
  badge.textContent = String(count);
  badge.classList.toggle('zero', count === 0);
  document.title = count > 0 ? '(' + count + ') Tarvolin' : 'Tarvolin';
}

// ---- calls ----
// The list is paged on the server, newest first: one request per view, the next page when
// the end of the list comes into sight, and each new call pushed by the event stream.

const shown = new Map();  // id -> the call as the list shows it
let nextBefore = null;
let loadingCalls = null;
let loadingMore = false;

function filterQuery() {
  return {
    text: $('filter-text').value,
    from: $('filter-from').value,
    to: $('filter-to').value,
    messages: $('filter-messages').checked ? '1' : '0',
  };
}

// The server's filter, for a call pushed by the event stream.
function passesFilter(call) {
  const f = filterQuery();
  if (f.messages === '1' && !call.length && !call.message && !call.deleted) return false;
  if (f.from && call.date < f.from) return false;
  if (f.to && call.date > f.to) return false;
  if (f.text) {
    const t = f.text.toLowerCase();
    const fields = [call.device, call.number, call.name, call.keys].map((x) => (x || '').toLowerCase());
    if (!fields.some((x) => x.includes(t))) return false;
  }
  return true;
}

async function loadCalls() {
  const mine = {};
  loadingCalls = mine;
  try {
    const body = await api('/api/calls?' + new URLSearchParams(filterQuery()).toString());
    if (loadingCalls !== mine) return;
    showCalls(body.calls, false);
    nextBefore = body.next;
    setNewCount(body.newCount);
    $('calls-more').hidden = nextBefore === null;
    $('calls-end').hidden = nextBefore !== null || body.calls.length === 0;
  } catch (e) {
    /* shown by the login page or left as it was */
  } finally {
    if (loadingCalls === mine) loadingCalls = null;
  }
  if (loadingCalls === null && nextBefore !== null && moreInSight()) loadMore();
}

async function loadMore() {
  if (nextBefore === null || loadingMore || loadingCalls) return;
  loadingMore = true;
  const query = Object.assign(filterQuery(), { before: String(nextBefore), limit: '200' });
  try {
    const body = await api('/api/calls?' + new URLSearchParams(query).toString());
    showCalls(body.calls, true);
    nextBefore = body.next;
    $('calls-more').hidden = nextBefore === null;
    $('calls-end').hidden = nextBefore !== null;
  } catch (e) { /* left as it was */ }
  loadingMore = false;
  // Still in sight (a tall screen): one more page.
  if (nextBefore !== null && moreInSight()) loadMore();
}

function moreInSight() {
  const box = $('calls-more').getBoundingClientRect();
  return !$('calls-more').hidden && box.top < window.innerHeight + 400;
}

function showCalls(calls, append) {
  const list = $('calls');
  // A message that is playing keeps its player.
  const playing = [...list.querySelectorAll('audio')].find((a) => !a.paused);
  const keep = playing ? playing.closest('li').dataset.id : null;
  const kept = keep ? list.querySelector('li[data-id="' + keep + '"] .player') : null;
  if (!append) shown.clear();
  const items = calls.map((call) => {
    shown.set(String(call.id), call);
    return callItem(call, keep === String(call.id) ? kept : null);
  });
  if (append) list.append(...items);
  else list.replaceChildren(...items);
  $('calls-empty').hidden = list.children.length > 0;
}

// A call pushed by the event stream goes on top.
function addCall(call) {
  if (shown.has(String(call.id)) || !passesFilter(call)) return;
  shown.set(String(call.id), call);
  $('calls').prepend(callItem(call, null));
  $('calls-empty').hidden = true;
}

// The row of a call drawn again after it changed.
function updateCall(call) {
  shown.set(String(call.id), call);
  const old = $('calls').querySelector('li[data-id="' + call.id + '"]');
  if (old) old.replaceWith(callItem(call, old.querySelector('.player')));
}

function outcomeText(call) {
  if (call.outcome === 'message') return call.deleted ? 'Message deleted' : 'Message ' + (call.length || '');
  if (call.outcome === 'blocked') return 'Blocked';
  if (call.outcome === 'outgoing') return 'Outgoing';
  const words = { missed: 'Missed', hungup: 'Hung up before the message', person: 'Answered by a person',
                  fax: 'Fax', waiting: 'Call waiting' };
  return words[call.outcome] || 'No message';
}

function callItem(call, player) {
  const who = call.name || call.display || call.number || (call.incoming ? 'Unknown caller' : 'Outgoing call');
  const item = el('li', { class: call.isNew ? 'call new' : 'call', 'data-id': String(call.id), 'data-number': call.number });
  item.append(el('div', { class: 'call-head' },
    el('span', { class: 'who', text: who }),
    el('span', { class: 'meta', text: call.date + ' ' + call.time })));
  const details = el('div', { class: 'meta details' });
  details.append(el('span', { class: 'outcome ' + call.outcome, text: outcomeText(call) }));
  const more = [];
  if (call.name && call.display) more.push(call.display);
  if (call.device) more.push(call.device);
  if (call.keys) more.push('keys ' + call.keys);
  if (call.listed) more.push(call.listed === 'blocked' ? 'on the block list' : 'on the permit list');
  if (more.length) details.append(' · ' + more.join(' · '));
  item.append(details);
  const actions = el('div', { class: 'actions' });
  if (call.isNew) actions.append(el('span', { class: 'new-mark', text: 'New' }));
  if (call.message) {
    const audioUrl = '/api/calls/' + call.id + '/audio';
    actions.append(el('button', { type: 'button', class: 'small play', text: 'Play', onclick: () => play(item, call) }));
    actions.append(el('a', { href: audioUrl + '?download=1', download: 'message-' + call.id + '.wav', text: 'Download' }));
    actions.append(el('button', {
      type: 'button', class: 'small plain mark', text: call.isNew ? 'Mark heard' : 'Mark unheard',
      onclick: () => mark(call, call.isNew),
    }));
    actions.append(el('button', { type: 'button', class: 'small plain delete', text: 'Delete', onclick: () => trash(call, false) }));
  }
  if (call.deleted) {
    actions.append(el('button', { type: 'button', class: 'small plain restore', text: 'Restore', onclick: () => trash(call, true) }));
  }
  if (call.number && call.incoming) {
    if (call.listed !== 'blocked') {
      actions.append(el('button', { type: 'button', class: 'small plain block', text: 'Block', onclick: () => screen(call, 'block') }));
    }
    if (call.listed !== 'permitted') {
      actions.append(el('button', { type: 'button', class: 'small plain permit', text: 'Permit', onclick: () => screen(call, 'permit') }));
    }
    if (call.listed) {
      actions.append(el('button', { type: 'button', class: 'small plain unblock', text: 'Off the lists', onclick: () => screen(call, 'unblock') }));
    }
  }
  if (call.number && /^[0-9*#+]+$/.test(call.number)) {
    actions.append(el('button', { type: 'button', class: 'small plain add-book', text: 'Add to phone book', onclick: () => addToBook(call) }));
    actions.append(el('a', { href: 'tel:' + call.number, class: 'callback', text: 'Call back' }));
  }
  item.append(actions);
  item.append(player || el('div', { class: 'player' }));
  return item;
}

function play(item, call) {
  const holder = item.querySelector('.player');
  let audio = holder.querySelector('audio');
  if (!audio) {
    audio = el('audio', { controls: '', preload: 'auto', src: '/api/calls/' + call.id + '/audio' });
    // Played to its end: heard, as in the Sound Player.
    audio.addEventListener('ended', () => {
      const now = shown.get(String(call.id)) || call;
      if (now.isNew) mark(now, true);
    });
    holder.append(audio);
  }
  audio.play().catch(() => {});
}

async function mark(call, heard) {
  try {
    const body = await api('/api/calls/' + call.id + (heard ? '/heard' : '/unheard'), {});
    setNewCount(body.newCount);
    updateCall(Object.assign({}, call, { isNew: !heard }));
  } catch (e) { /* left as it was */ }
}

async function trash(call, restore) {
  if (!restore && !window.confirm('Delete this message? It stays in the trash for 30 days.')) return;
  try {
    const body = await api('/api/calls/' + call.id + (restore ? '/restore' : '/delete'), {});
    if (body.call) updateCall(body.call);
  } catch (e) { window.alert(e.message); }
}

async function screen(call, command) {
  try {
    await api('/api/screen/' + command, { number: call.number, comment: call.name || '' });
    const listed = command === 'block' ? 'blocked' : command === 'permit' ? 'permitted' : '';
    for (const other of shown.values()) {
      if (other.number === call.number) updateCall(Object.assign({}, other, { listed }));
    }
  } catch (e) { window.alert(e.message); }
}

function addToBook(call) {
  show('book');
  editEntry(null);
  $('book-name').value = call.name || '';
  $('book-n1').value = call.number;
  $('book-details').open = true;
  $('book-name').focus();
}

// ---- lines ----

function showLines(lines) {
  const list = $('lines');
  list.replaceChildren(...lines.map((line) => {
    const item = el('li', { class: 'line', 'data-name': line.name });
    item.append(el('div', { class: 'call-head' },
      el('span', { class: 'who', text: line.name }),
      el('span', { class: 'state ' + line.state.replace(/ /g, '-'), text: line.state })));
    if (line.number || line.callerName) {
      item.append(el('div', { class: 'meta caller', text: [line.callerName, line.number].filter(Boolean).join(' · ') }));
    }
    return item;
  }));
  $('lines-empty').hidden = lines.length > 0;
}

function listen() {
  if (events) events.close();
  events = new EventSource('/api/events');
  events.addEventListener('lines', (e) => showLines(JSON.parse(e.data)));
  events.addEventListener('call', (e) => addCall(JSON.parse(e.data)));
  events.addEventListener('calls', (e) => {
    const body = JSON.parse(e.data);
    setNewCount(body.newCount);
    if (body.reset && view === 'calls') loadCalls();
  });
  events.onerror = () => {
    // The browser reconnects by itself; a lost session shows the login page.
    api('/api/session').catch(() => {});
  };
}

// ---- phone book ----

function numberInputs() {
  const box = $('book-numbers');
  box.replaceChildren(...NUMBER_LABELS.map((label, i) =>
    el('label', {}, label, el('input', { id: 'book-n' + (i + 1), inputmode: 'tel', maxlength: '511' }))));
}

function editEntry(entry) {
  $('book-form-title').textContent = entry ? 'Edit entry' : 'New entry';
  $('book-details').open = Boolean(entry);
  $('book-index').value = entry ? String(entry.index) : '';
  $('book-name').value = entry ? entry.name : '';
  for (let i = 0; i < 9; i++) $('book-n' + (i + 1)).value = entry ? entry.numbers[i] : '';
  $('book-error').textContent = '';
  if (entry) $('book-name').focus();
}

async function loadBook() {
  try {
    const body = await api('/api/phonebook');
    $('book').replaceChildren(...body.entries.map((entry) => {
      const numbers = entry.numbers.map((n, i) => (n ? NUMBER_LABELS[i] + ' ' + ((entry.displays && entry.displays[i]) || n) : '')).filter(Boolean);
      return el('li', { class: 'entry' },
        el('div', { class: 'who', text: entry.name || '(no name)' }),
        el('div', { class: 'meta', text: numbers.join(' · ') }),
        el('div', { class: 'actions' },
          el('button', { type: 'button', class: 'small plain edit', text: 'Edit', onclick: () => editEntry(entry) }),
          el('button', { type: 'button', class: 'small plain delete', text: 'Delete', onclick: () => removeEntry(entry) })));
    }));
  } catch (e) { /* left as it was */ }
}

async function saveEntry(event) {
  event.preventDefault();
  const form = { index: $('book-index').value, name: $('book-name').value };
  for (let i = 1; i <= 9; i++) form['n' + i] = $('book-n' + i).value;
  try {
    await api('/api/phonebook/save', form);
    editEntry(null);
    loadBook();
  } catch (e) {
    $('book-error').textContent = e.message;
  }
}

async function removeEntry(entry) {
  if (!window.confirm('Delete ' + (entry.name || 'this entry') + '?')) return;
  try {
    await api('/api/phonebook/delete', { index: String(entry.index) });
    editEntry(null);
    loadBook();
  } catch (e) {
    $('book-error').textContent = e.message;
  }
}

// ---- settings ----

async function loadSettings() {
  const box = $('settings');
  try {
    const body = await api('/api/settings');
    box.replaceChildren(el('h2', { text: 'Answer at ring' }));
    if (body.ports.length === 0) box.append(el('p', { class: 'empty', text: 'No ports are set up.' }));
    for (const port of body.ports) {
      const input = el('input', { type: 'number', min: '1', max: '15', value: String(port.rings), id: 'rings-' + port.port });
      const save = el('button', {
        type: 'button', class: 'small', text: 'Save', onclick: async () => {
          try {
            await api('/api/settings', { port: port.port, rings: input.value });
            $('settings-status').textContent = port.port + ' answers at ring ' + input.value + '.';
          } catch (e) {
            $('settings-status').textContent = e.message;
          }
        },
      });
      box.append(el('div', { class: 'setting' }, el('label', { for: input.id, text: port.port }), input, save));
    }
    if (body.notify && body.notify.length) {
      box.append(el('h2', { text: 'Notifications' }));
      for (const setting of body.notify) box.append(notifyRow(setting));
    }
  } catch (e) { /* left as it was */ }
}

function notifyRow(setting) {
  const id = 'setting-' + setting.name;
  const input = el('input', {
    id, type: setting.secret ? 'password' : (setting.number ? 'number' : 'text'), autocomplete: 'off',
    placeholder: setting.secret ? (setting.set ? '(set; type to replace)' : '(not set)') : '',
  });
  input.value = setting.value;
  if (setting.number) input.min = '0';
  if (!setting.editable) input.disabled = true;
  const row = el('div', { class: 'setting notify' },
    el('label', { for: id, text: setting.name }), input);
  if (setting.editable) {
    row.append(el('button', {
      type: 'button', class: 'small', text: 'Save', onclick: async () => {
        try {
          // A change of where a password goes keeps the password only when it is given again.
          const form = { name: setting.name, value: input.value };
          const password = setting.credential ? $('setting-' + setting.credential) : null;
          if (password && password.value) form.password = password.value;
          const body = await api('/api/settings/notify', form);
          $('settings-status').textContent = body.message || (setting.name + ' saved.');
          if (setting.secret) input.value = '';
          if (password && (form.password || body.passwordCleared)) {
            password.value = '';
            password.placeholder = body.passwordCleared ? '(not set)' : '(set; type to replace)';
          }
        } catch (e) {
          $('settings-status').textContent = e.message;
        }
      },
    }));
  }
  row.append(el('div', { class: 'meta', text: setting.meaning + (setting.editable ? '' : ' (set with tarvolinctl on the box)') }));
  return row;
}


// ---- screening: the block and permit lists and the rules ----

function screenList(id, entries, list) {
  $(id).replaceChildren(...entries.map((entry) => el('li', { class: 'entry', 'data-pattern': entry.pattern },
    el('span', { class: 'who', text: entry.pattern === 'P' ? 'P (withheld numbers)' : entry.pattern === 'O' ? 'O (out of area)' : entry.pattern }),
    entry.comment ? el('span', { class: 'meta', text: ' ' + entry.comment }) : null,
    el('button', {
      type: 'button', class: 'small plain remove', text: 'Remove', onclick: async () => {
        try { showScreening(await api('/api/screen/remove', { list, pattern: entry.pattern })); } catch (e) { $('screen-error').textContent = e.message; }
      },
    }))));
  $(id + '-empty').hidden = entries.length > 0;
}

function showScreening(body) {
  screenList('block-list', body.block, 'block');
  screenList('permit-list', body.permit, 'permit');
  const box = $('screen-rules');
  box.replaceChildren(...body.rules.map((rule) => {
    const id = 'rule-' + rule.name;
    let input;
    if (rule.max === 1) {
      input = el('input', { id, type: 'checkbox' });
      input.checked = rule.value === 1;
    } else {
      input = el('select', { id }, ...['Special information tone', 'No answer (rings out)', 'A behaviour'].map((text, i) =>
        el('option', { value: String(i), text: i + ': ' + text })));
      input.value = String(rule.value);
    }
    input.addEventListener('change', async () => {
      const value = rule.max === 1 ? (input.checked ? '1' : '0') : input.value;
      try {
        await api('/api/screen/rule', { name: rule.name, value });
        $('screen-error').textContent = rule.name + ' saved.';
      } catch (e) { $('screen-error').textContent = e.message; }
    });
    return el('div', { class: 'setting rule' }, input, el('label', { for: id, text: rule.meaning }),
      el('span', { class: 'meta', text: rule.name }));
  }));
}

async function loadScreening() {
  try { showScreening(await api('/api/screen')); } catch (e) { /* left as it was */ }
}

async function addScreenEntry(event) {
  event.preventDefault();
  $('screen-error').textContent = '';
  try {
    showScreening(await api('/api/screen/' + $('screen-list').value, { number: $('screen-number').value, comment: $('screen-comment').value }));
    $('screen-number').value = '';
    $('screen-comment').value = '';
  } catch (e) { $('screen-error').textContent = e.message; }
}

// ---- statistics ----

const SVG = 'http://www.w3.org/2000/svg';
const SERIES = [['messages', 'Messages'], ['missed', 'No message'], ['blocked', 'Blocked']];

function svg(tag, attrs, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

// Stacked bars of messages, calls without a message and blocked calls per period.
function barChart(rows, label) {
  const width = 600;
  const height = 180;
  const bottom = 22;
  const max = Math.max(1, ...rows.map((r) => r.calls));
  const step = width / rows.length;
  const chart = svg('svg', { viewBox: '0 0 ' + width + ' ' + height, class: 'chart', role: 'img', 'aria-label': label });
  rows.forEach((row, i) => {
    let y = height - bottom;
    for (const [key] of SERIES) {
      const h = (row[key] / max) * (height - bottom - 10);
      if (h > 0) {
        y -= h;
        const bar = svg('rect', { x: i * step + 1, y, width: Math.max(1, step - 2), height: h, class: 'bar ' + key });
        bar.append(svg('title', {}, row.period + ': ' + row[key] + ' ' + key));
        chart.append(bar);
      }
    }
    const every = rows.length > 12 ? 5 : 1;
    if (i % every === 0 || i === rows.length - 1) {
      chart.append(svg('text', { x: i * step + step / 2, y: height - 6, 'text-anchor': 'middle', class: 'axis' },
        row.period.length > 7 ? row.period.slice(8) : row.period.slice(5)));
    }
  });
  chart.append(svg('text', { x: 2, y: 12, class: 'axis' }, String(max)));
  return chart;
}

function countsTable(id, rows) {
  const head = el('tr', {}, el('th', { text: 'Period' }), el('th', { text: 'Calls' }),
    ...SERIES.map(([, title]) => el('th', { text: title })));
  return el('table', { id, class: 'counts' }, el('thead', {}, head),
    el('tbody', {}, ...rows.slice().reverse().filter((r) => r.calls > 0).map((r) =>
      el('tr', { 'data-period': r.period }, el('td', { text: r.period }), el('td', { class: 'calls', text: String(r.calls) }),
        ...SERIES.map(([key]) => el('td', { class: key, text: String(r[key]) }))))));
}

async function loadStats() {
  try {
    const body = await api('/api/stats');
    const legend = el('p', { class: 'legend' }, ...SERIES.map(([key, title]) => el('span', { class: 'key ' + key, text: title })));
    const top = el('ol', { id: 'stats-top', class: 'plain-list' }, ...body.top.map((t) =>
      el('li', {}, el('span', { class: 'who', text: t.name || t.display }), el('span', { class: 'meta', text: ' ' + (t.name ? t.display + ' · ' : '') + t.calls + ' calls' }))));
    const rules = el('ul', { id: 'stats-rules', class: 'plain-list' }, ...body.rules.map((r) =>
      el('li', {}, el('span', { text: r.rule }), el('span', { class: 'meta', text: ' ' + r.calls + ' calls' }))));
    $('stats').replaceChildren(
      el('div', { class: 'card' }, el('h2', { text: 'Last 30 days' }), legend, barChart(body.days, 'Calls per day'),
        el('details', {}, el('summary', { text: 'Figures per day' }), countsTable('stats-days', body.days))),
      el('div', { class: 'card' }, el('h2', { text: 'Last 12 months' }), barChart(body.months, 'Calls per month'),
        el('details', {}, el('summary', { text: 'Figures per month' }), countsTable('stats-months', body.months))),
      el('div', { class: 'card' }, el('h2', { text: 'Top callers' }), top),
      el('div', { class: 'card' }, el('h2', { text: 'Blocked calls per rule' }), rules,
        body.rules.length ? null : el('p', { class: 'empty', text: 'No blocked calls.' })),
      el('p', { class: 'note', text: body.total + ' incoming calls in the log.' }));
  } catch (e) { /* left as it was */ }
}

// ---- start ----

document.addEventListener('DOMContentLoaded', () => {
  numberInputs();
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  $('book-form').addEventListener('submit', saveEntry);
  $('book-cancel').addEventListener('click', () => editEntry(null));
  for (const tab of document.querySelectorAll('button.tab')) tab.addEventListener('click', () => show(tab.dataset.view));
  let typing = null;
  $('filter').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(loadCalls, 60); });
  $('calls-more').addEventListener('click', loadMore);
  window.addEventListener('scroll', () => { if (view === 'calls' && moreInSight()) loadMore(); }, { passive: true });
  // The end of the list in sight (scrolled to, or a short list on a tall screen): the next page.
  new IntersectionObserver((seen) => { if (seen.some((e) => e.isIntersecting)) loadMore(); }, { rootMargin: '400px' })
    .observe($('calls-more'));
  $('screen-form').addEventListener('submit', addScreenEntry);
  $('filter').addEventListener('submit', (e) => e.preventDefault());
  api('/api/session').then((body) => { csrf = body.csrf; setNewCount(body.newCount); start(); }).catch(() => showLogin());
});
