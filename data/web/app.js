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
  loadCalls();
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
}

function setNewCount(count) {
  const badge = $('new-count');
  badge.textContent = String(count);
  badge.classList.toggle('zero', count === 0);
  document.title = count > 0 ? '(' + count + ') Tarvolin' : 'Tarvolin';
}

// ---- calls ----

let loadingCalls = null;
async function loadCalls() {
  const query = new URLSearchParams({
    text: $('filter-text').value,
    from: $('filter-from').value,
    to: $('filter-to').value,
    messages: $('filter-messages').checked ? '1' : '0',
  });
  const mine = {};
  loadingCalls = mine;
  try {
    const body = await api('/api/calls?' + query.toString());
    if (loadingCalls !== mine) return;
    showCalls(body.calls);
    setNewCount(body.newCount);
  } catch (e) { /* shown by the login page or left as it was */ }
}

function showCalls(calls) {
  const list = $('calls');
  // A message that is playing keeps its player.
  const playing = [...list.querySelectorAll('audio')].find((a) => !a.paused);
  const keep = playing ? playing.closest('li').dataset.id : null;
  const kept = keep ? list.querySelector('li[data-id="' + keep + '"] .player') : null;
  list.replaceChildren(...calls.map((call) => callItem(call, keep === String(call.id) ? kept : null)));
  $('calls-empty').hidden = calls.length > 0;
}

function callItem(call, player) {
  const who = call.name || call.number || (call.incoming ? 'Unknown caller' : 'Outgoing call');
  const item = el('li', { class: call.isNew ? 'call new' : 'call', 'data-id': String(call.id) });
  const head = el('div', { class: 'call-head' },
    el('span', { class: 'who', text: who }),
    el('span', { class: 'meta', text: call.date + ' ' + call.time }));
  item.append(head);
  const details = [];
  if (call.name && call.number) details.push(call.number);
  if (call.device) details.push(call.device);
  if (call.keys) details.push('keys ' + call.keys);
  if (call.length) details.push('message ' + call.length);
  item.append(el('div', { class: 'meta', text: details.join(' · ') }));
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
  }
  if (call.number && /^[0-9*#+]+$/.test(call.number)) {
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
    holder.append(audio);
  }
  audio.play().catch(() => {});
}

async function mark(call, heard) {
  try {
    const body = await api('/api/calls/' + call.id + (heard ? '/heard' : '/unheard'), {});
    setNewCount(body.newCount);
    loadCalls();
  } catch (e) { /* left as it was */ }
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
  events.addEventListener('calls', (e) => {
    setNewCount(JSON.parse(e.data).newCount);
    if (view === 'calls') loadCalls();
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
      const numbers = entry.numbers.map((n, i) => (n ? NUMBER_LABELS[i] + ' ' + n : '')).filter(Boolean);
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
    box.replaceChildren(el('h2', { text: 'Rings before answering' }));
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

// ---- start ----

document.addEventListener('DOMContentLoaded', () => {
  numberInputs();
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  $('book-form').addEventListener('submit', saveEntry);
  $('book-cancel').addEventListener('click', () => editEntry(null));
  for (const tab of document.querySelectorAll('button.tab')) tab.addEventListener('click', () => show(tab.dataset.view));
  let typing = null;
  $('filter').addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(loadCalls, 250); });
  $('filter').addEventListener('submit', (e) => e.preventDefault());
  api('/api/session').then((body) => { csrf = body.csrf; setNewCount(body.newCount); start(); }).catch(() => showLogin());
});
