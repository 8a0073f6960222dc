// The first UI: engine state, profiles, manual commands, devices, account and the action log.
// Text that comes from outside (transcripts, replies, names) is only ever set as text.
import { call, connect, on, send } from './bridge.js';

const $ = (id) => document.getElementById(id);
let activeProfileID = '';
let profiles = [];

function showError(id, err) { $(id).textContent = err ? String(err.message || err) : ''; }

function item(text, ...buttons) {
  const li = document.createElement('li');
  const span = document.createElement('span');
  span.textContent = text;
  li.append(span, ...buttons);
  return li;
}

function button(label, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

function renderEngine(state) {
  if (!state) return;
  $('engine-state').textContent = state.state || 'unknown';
  $('engine-state').dataset.state = state.state || '';
  $('transcript').textContent = state.finalText || state.partialText || '';
  const level = Math.max(0, Math.min(1, Number(state.audioLevel) || 0));
  $('audio-level').style.width = `${Math.round(level * 100)}%`;
  if (state.activeProfileId !== undefined && state.activeProfileId !== activeProfileID) {
    activeProfileID = state.activeProfileId;
    renderProfiles();
  }
}

function renderProfiles() {
  const list = $('profile-list');
  list.replaceChildren();
  for (const p of profiles) {
    const active = p.id === activeProfileID || p.active || p.isActive;
    // The App changes the store and the running engine together, so both are read again.
    const li = item(p.name || p.id, active
      ? button('Deactivate', () => act(() => transition('DeactivateProfile')))
      : button('Activate', () => act(() => transition('ActivateProfile', p.id))),
      button('Suggest phrases', () => act(() => suggestStarters(p.id))));
    li.dataset.profileId = p.id;
    if (active) li.classList.add('active');
    list.append(li);
  }
  renderCommands();
}

// Asks the gateway for starter phrases of the profile's bound actions; they land in its
// learned phrases.
async function suggestStarters(profileID) {
  $('starter-status').textContent = 'Asking for starter phrases…';
  try {
    const r = await call('VoiceEngineService', 'GenerateStarterCommands', profileID);
    $('starter-status').textContent = r.reused
      ? `Starter phrases already stored (${r.accepted}).`
      : `${r.accepted} starter phrases added.`;
  } catch (err) {
    $('starter-status').textContent = '';
    throw err;
  }
}

async function transition(method, ...args) {
  try {
    await call('App', method, ...args);
  } finally {
    activeProfileID = ((await call('VoiceEngineService', 'GetState')) || {}).activeProfileId || '';
    await loadProfiles();
  }
}

function activeProfile() {
  return profiles.find((p) => p.id === activeProfileID || p.active || p.isActive);
}

function renderCommands() {
  const list = $('command-list');
  list.replaceChildren();
  const p = activeProfile();
  for (const [i, c] of ((p && p.manualCommands) || []).entries()) {
    list.append(item(`${c.phrase} → ${c.keys || c.action || ''}`,
      button('Edit', () => editCommand(i)), button('Delete', () => deleteCommand(i))));
  }
}

async function saveCommands(commands) {
  const p = activeProfile();
  if (!p) throw new Error('no active profile');
  // Through the App, so a running profile's engine picks the change up.
  await call('App', 'UpdateProfile', { ...p, manualCommands: commands }, ['manualCommands']);
  await loadProfiles();
}

async function editCommand(i) {
  const p = activeProfile();
  const c = p.manualCommands[i];
  const phrase = prompt('Phrase', c.phrase);
  if (phrase === null) return;
  const commands = [...p.manualCommands];
  commands[i] = { ...c, phrase };
  await act(() => saveCommands(commands), 'commands-error');
}

async function deleteCommand(i) {
  const p = activeProfile();
  await act(() => saveCommands(p.manualCommands.filter((_, j) => j !== i)), 'commands-error');
}

async function act(fn, errorId = 'profiles-error') {
  try {
    await fn();
    showError(errorId, null);
  } catch (err) {
    showError(errorId, err);
  }
}

async function loadProfiles() {
  profiles = (await call('ProfileService', 'GetProfiles')) || [];
  renderProfiles();
}

function fillSelect(select, options, selected) {
  select.replaceChildren();
  for (const o of options) {
    const opt = document.createElement('option');
    opt.value = o.id;
    opt.textContent = o.name || o.id;
    opt.selected = o.id === selected;
    select.append(opt);
  }
}

function appendLog(entry) {
  const text = `${entry.transcript || entry.phrase || ''} → ${entry.action || entry.result || ''}`;
  $('action-log').prepend(item(text));
}

async function start() {
  on('ombrel:engine-state', renderEngine);
  on('ombrel:action-log', appendLog);
  on('ombrel:profile-updated', () => act(loadProfiles));
  await connect();
  send('shell:ui-ready');
  // Server notifications are raised on the desktop only while the window is not focused.
  window.addEventListener('focus', () => send('ombrel:window-focus'));
  window.addEventListener('blur', () => send('ombrel:window-blur'));

  $('engine-start').addEventListener('click', () =>
    act(() => call('VoiceEngineService', 'Start'), 'engine-error'));
  $('engine-stop').addEventListener('click', () =>
    act(() => call('VoiceEngineService', 'Stop'), 'engine-error'));
  $('command-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const p = activeProfile();
    const commands = [...((p && p.manualCommands) || []),
      { phrase: $('command-phrase').value, keys: $('command-keys').value }];
    act(() => saveCommands(commands), 'commands-error');
  });
  $('microphone').addEventListener('change', (e) =>
    act(() => call('VoiceEngineService', 'SetCaptureDevice', e.target.value), 'devices-error'));
  $('voice').addEventListener('change', (e) =>
    act(() => call('VoiceEngineService', 'SetVoice', e.target.value), 'devices-error'));

  await Promise.all([
    act(async () => { $('version').textContent = await call('App', 'GetAppVersion'); }),
    act(async () => renderEngine(await call('VoiceEngineService', 'GetState')), 'engine-error'),
    act(loadProfiles),
    act(async () => {
      const auth = await call('AuthService', 'GetAuthState');
      $('account').textContent = auth && auth.user ? `Signed in as ${auth.user.email || ''}`
        : `Account: ${(auth && auth.status) || 'signed out'}`;
    }),
    act(async () => {
      fillSelect($('microphone'), (await call('VoiceEngineService', 'GetAudioInputDevices')) || []);
      fillSelect($('voice'), (await call('VoiceEngineService', 'GetVoices')) || []);
    }, 'devices-error'),
    act(async () => {
      const log = (await call('ActionLogService', 'GetActionLogSnapshot')) || {};
      for (const e of (log.entries || []).slice().reverse()) appendLog(e);
    }, 'log-error'),
  ]);
  document.body.dataset.ready = 'true';
}

start();
