// A fake of the product API on loopback for the UI's tests: e-mail sign-in that asks for the
// code the e-mail would bring ("123456"), the session check and sign-out, and a first-party game
// catalogue of one game. Every other path answers 404, as a service without that route does.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { demoRoutes } from './fake_demo_api.mjs';

export const kCode = '123456';

// One first-party game that no profile of the tests uses.
export const kCatalogue = {
  schemaVersion: 1,
  games: [{
    config: { id: 'rover', name: 'Moon Rover', icon: 'R', status: 'active', associatedApps: ['Rover.exe'] },
    definitions: ['schema_version: 1\nactions:\n  - id: deploy\n    description: Deploy the antenna\n    category: Equipment\n    default_key: {key: F5}\n'],
  }],
};

// One community pack for a game of the community registry, served with its verified content.
export const kCommunityPack = JSON.stringify({
  schemaVersion: 1, name: 'Hauler pack', targetGame: 'Hauler', gameVersion: '1.0', description: 'Hauling commands',
  playerActivity: 'hauling', terminology: [], suggestedWakeWord: '', defaultConfirmActions: [],
  definition: { schema_version: 1, actions: [{ id: 'dock', description: 'Request docking', category: 'Flight', default_key: { key: 'D' } }] },
});
const kCommunityRelease = {
  id: 'rel-1', packageId: 'hauler-pack', publisherName: 'Crew', version: '1.0.0',
  digest: createHash('sha256').update(kCommunityPack).digest('hex'), size: Buffer.byteLength(kCommunityPack),
  minClientVersion: '0.0.1', status: 'published',
};
const kCommunityPackage = {
  id: 'hauler-pack', name: 'Hauler pack', targetGame: 'Hauler', publisherName: 'Crew', description: 'Hauling commands',
  downloadCount: 3, ratingAverage: null, ratingCount: 0, latestRelease: kCommunityRelease, releases: [kCommunityRelease],
};

// routes: (req, path, doc, send, res) => true when it answered a request the fake does not know
// (res for an answer written in parts).
export async function startFakeAPI({ email, name, routes = null }) {
  const token = 'fake-session-token';
  const user = { id: 'user-1', email, name };
  let verified = false;
  const seen = [];
  const demo = demoRoutes();
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push(`${req.method} ${req.url}`);
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(value === null ? '' : JSON.stringify(value));
      };
      let doc = {};
      try { doc = body ? JSON.parse(body) : {}; } catch { return send(400, { error: 'bad_json' }); }
      const path = req.url.split('?')[0];
      if (req.method === 'POST' && path === '/v1/auth/login') {
        if (doc.email !== email) return send(401, { error: 'invalid_credentials', message: 'Wrong e-mail or password' });
        if (!verified) return send(403, { error: 'email_not_verified', message: 'Email not verified' });
        return send(200, { token, user });
      }
      if (req.method === 'POST' && path === '/v1/auth/email-otp/verify-email') {
        if (doc.otp !== kCode) return send(400, { error: 'invalid_otp', message: 'That code is not right' });
        verified = true;
        return send(200, { token, user });
      }
      if (req.method === 'GET' && path === '/v1/auth/session') {
        if (req.headers.authorization !== `Bearer ${token}`) return send(401, { error: 'unauthorized' });
        return send(200, { session: { token, expiresAt: '2099-01-01T00:00:00Z', userId: user.id }, user });
      }
      if (req.method === 'POST' && path === '/v1/auth/sign-out') return send(200, {});
      if (req.method === 'GET' && path === '/v1/game-packs') return send(200, kCatalogue);
      if (req.method === 'GET' && path === '/v1/community/games') {
        return send(200, { games: [{ key: 'hauler', title: 'Hauler', profileCount: 1, downloadCount: 3 }], nextCursor: null });
      }
      if (req.method === 'GET' && path === '/v1/community/game-profiles') return send(200, { packages: [kCommunityPackage], nextCursor: null });
      if (req.method === 'GET' && path === '/v1/community/game-packs/hauler-pack') return send(200, kCommunityPackage);
      if (req.method === 'GET' && path === '/v1/community/game-packs/hauler-pack/releases/rel-1/content') {
        res.writeHead(200, { 'Content-Type': 'application/json', 'X-Community-Download-Receipt': '0b7f5f56-1b8e-4c39-9d3e-2f1b1a1d2c3e' });
        return res.end(kCommunityPack);
      }
      if (req.method === 'POST' && path === '/v1/community/game-packs/download-completions') return send(200, {});
      if (req.method === 'POST' && path === '/v1/community/game-packs/check') {
        const listed = (doc.installations || []).map((i) => ({ packageId: i.packageId, status: 'current' }));
        return send(200, { updates: listed });
      }
      if (routes && routes(req, path, doc, send, res)) return;
      if (demo.handle(req.method, path, doc, send)) return;
      return send(404, { message: 'no Route matched with those values' });
    });
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    demo: demo.state,
    close: () => new Promise((res) => { server.closeAllConnections?.(); server.close(res); }),
  };
}
