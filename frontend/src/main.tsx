// The window's UI: a title bar, the page list and the current page, over the bound services.
// Text from outside (transcripts, replies, names) is only ever rendered as text.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { appVersion, isMuted } from './api';
import { connect, on, send } from './bridge';
import { onEngineState, reloadEngineState } from './engine_state';
import { AccountPage } from './account/AccountPage';
import { ActionLogPage } from './actionlog/ActionLogPage';
import { followActionLog, reloadActionLog } from './actionlog/reload';
import { BindingsPage } from './bindings/BindingsPage';
import { GamesPage } from './games/GamesPage';
import { GameDetectedPrompt } from './components/GameDetectedPrompt';
import { StartupExecutableCheck } from './components/StartupExecutableCheck';
import { Nav } from './components/Nav';
import { TitleBar } from './components/TitleBar';
import { HomePage } from './home/HomePage';
import { ModelsPage } from './models/ModelsPage';
import { VisionPage } from './vision/VisionPage';
import { NotificationsPage } from './notifications/NotificationsPage';
import { ProfilesPage } from './profiles/ProfilesPage';
import { reloadProfiles } from './profiles/reload';
import { SettingsPage } from './settings/SettingsPage';
import { SetupPage } from './onboarding/SetupPage';
import { openSetupWhenRequired } from './onboarding/firstRun';
import { FeedbackForm } from './sessionfeedback/FeedbackForm';
import { get, set, useStore } from './store';

function App() {
  const s = useStore();
  const [version, setVersion] = useState('');
  useEffect(() => { appVersion().then(setVersion, () => {}); }, []);
  return (
    <div class="shell">
      <TitleBar version={version} />
      <div class="body">
        <Nav page={s.page} />
        <main id="page" tabIndex={-1} data-page={s.page}>
          <GameDetectedPrompt />
          <StartupExecutableCheck />
          {s.page === 'home' && <HomePage />}
          {s.page === 'profiles' && <ProfilesPage />}
          {s.page === 'bindings' && <BindingsPage />}
          {s.page === 'settings' && <SettingsPage />}
          {s.page === 'account' && <AccountPage />}
          {s.page === 'notifications' && <NotificationsPage />}
          {s.page === 'games' && <GamesPage />}
          {s.page === 'models' && <ModelsPage />}
          {s.page === 'setup' && <SetupPage />}
          {s.page === 'vision' && <VisionPage />}
          {s.page === 'actionlog' && <ActionLogPage />}
        </main>
      </div>
      <FeedbackForm />
    </div>
  );
}

async function start() {
  on('ombrel:engine-state', onEngineState);
  on('ombrel:audio-level', (p: { level?: number }) => {
    const engine = get().engine;
    if (engine && p && typeof p.level === 'number') set({ engine: { ...engine, audioLevel: p.level } });
  });
  on('ombrel:transcription', (p: { final?: string }) => { if (p && p.final) set({ lastHeard: p.final }); });
  followActionLog();
  on('ombrel:exit-interview-open', () => set({ feedbackOpen: true }));
  on('ombrel:profile-updated', () => { reloadProfiles().catch(() => {}); });
  on('ombrel:profile-auto-switch', () => { reloadProfiles().catch(() => {}); reloadEngineState(); });
  // The tray's update check opens the settings page, whose update section runs it.
  on('ombrel:check-for-updates', () => set({ page: 'settings' }));
  render(<App />, document.getElementById('app')!);
  await connect();
  send('shell:ui-ready');
  // Server notifications are raised on the desktop only while the window is not focused.
  window.addEventListener('focus', () => send('ombrel:window-focus'));
  window.addEventListener('blur', () => send('ombrel:window-blur'));
  await Promise.all([
    reloadEngineState(),
    isMuted().then((m) => set({ muted: !!m }), () => {}),
    reloadProfiles().catch(() => {}),
    reloadActionLog().catch(() => {}),
    openSetupWhenRequired(),
  ]);
  document.body.dataset.ready = 'true';
}

start();
