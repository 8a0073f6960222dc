// The onboarding demo's endpoints of the fake product API: a session of three attempts under a
// review policy the client takes part in, a resolve that previews one command and leaves a
// review record, the playback report, and the demo-record privacy requests. `privacyDown`
// makes the record deletions fail as an unreachable service would.
import { randomUUID } from 'node:crypto';

export function demoRoutes() {
  const state = { attempts: 3, records: new Map(), privacyDown: false, resolved: [] };
  const handle = (method, path, doc, send) => {
    if (method !== 'POST') return false;
    if (path === '/v1/onboarding/demo/session') {
      state.attempts = 3;
      send(201, {
        enabled: true, capability_token: `cap-${randomUUID()}`, attempts_remaining: state.attempts,
        expires_at: new Date(Date.now() + 15 * 60 * 1000).toISOString(),
        quality_review_policy: { enabled: true, required: true, capture: 'all_eligible', retention_days: 30, max_transcript_bytes: 720 },
      });
      return true;
    }
    if (path === '/v1/onboarding/demo/resolve') {
      state.attempts = Math.max(0, state.attempts - 1);
      state.resolved.push(doc.transcript);
      const reference = `rec-${state.resolved.length}`;
      state.records.set(reference, { phrase: doc.transcript, confirmed: false });
      send(200, {
        outcome: 'matched', request_id: randomUUID(), playback_token: `pb-${reference}`,
        result: {
          type: 'single_action', text: 'Deploying the antenna',
          steps: [{ type: 'command', action_id: 'deploy', display_name: 'Deploy the antenna', confidence: 0.94 },
            { type: 'tts', text: 'Antenna deployed' }],
        },
        context: `ctx-${reference}`, attempts_remaining: state.attempts,
        diagnostic_data_reference: reference, diagnostic_data_expires_at: new Date(Date.now() + 30 * 86400000).toISOString(),
        diagnostic_review_phrase: doc.transcript, diagnostic_review_result: { outcome: 'matched' },
      });
      return true;
    }
    if (path === '/v1/onboarding/demo/playback') { send(204, null); return true; }
    if (path === '/v1/privacy/demo-record/confirm') {
      const r = state.records.get(doc.reference);
      if (r) r.confirmed = true;
      send(200, { confirmed: !!r });
      return true;
    }
    if (path === '/v1/privacy/demo-record') {
      const r = state.records.get(doc.reference);
      if (!r) { send(404, { error: 'not_found' }); return true; }
      const at = new Date().toISOString();
      send(200, {
        record: {
          phrase: r.phrase, returned_result: { outcome: 'matched' }, resolution_lane: 'demo', surface: 'onboarding',
          game_id: 'rover', speech_locale: 'en-US', response_locale: 'en-US', result_type: 'single_action',
          outcome: 'matched', error_code: null, total_ms: 240, playback_status: 'completed', playback_reported_at: at,
          created_at: at, expires_at: new Date(Date.now() + 30 * 86400000).toISOString(),
        },
      });
      return true;
    }
    if (path === '/v1/privacy/demo-record/delete') {
      if (state.privacyDown) { send(503, { error: 'unavailable' }); return true; }
      send(200, { deleted_records: state.records.delete(doc.reference) ? 1 : 0 });
      return true;
    }
    return false;
  };
  return { state, handle };
}
