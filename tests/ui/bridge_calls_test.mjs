// Every bridge call the UI can make names a method the real program binds (GET /objects):
// a misnamed or unbound call fails here rather than silently in the player's window. The
// calls are read from the UI's sources; each must name its object and method literally.
// Usage: node bridge_calls_test.mjs OMBREL FRONTEND_SRC
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { startOmbrel } from './ombrel_app.mjs';

const [program, srcDir] = process.argv.slice(2);

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(ts|tsx|js|mjs)$/.test(name) ? [p] : [];
  });
}

// Every use of `call` as a function, with its type arguments skipped: call(…) or call<…>(…).
function calls(text) {
  const found = [];
  const re = /(?<![\w.$])call\s*(?=[<(])/g;
  for (let m; (m = re.exec(text));) {
    let i = re.lastIndex;
    if (text[i] === '<') {
      for (let depth = 0; i < text.length; i++) {
        if (text[i] === '<') depth++;
        else if (text[i] === '>' && --depth === 0) { i++; break; }
      }
    }
    if (text[i] !== '(') continue;
    const before = text.slice(Math.max(0, m.index - 20), m.index);
    if (/function\s+$/.test(before)) continue;  // the definition itself
    const args = text.slice(i + 1, i + 200);
    const lit = args.match(/^\s*['"`](\w+)['"`]\s*,\s*['"`](\w+)['"`]/);
    const line = text.slice(0, m.index).split('\n').length;
    found.push(lit ? { object: lit[1], method: lit[2], line } : { literal: false, line, text: args.split('\n')[0] });
  }
  return found;
}

const wanted = [];
const problems = [];
for (const file of sources(srcDir)) {
  // Whole-line comments may name call() in prose; they are blanked, keeping the line numbers.
  for (const c of calls(readFileSync(file, 'utf8').replace(/^\s*\/\/.*$/gm, ''))) {
    const where = `${relative(srcDir, file)}:${c.line}`;
    if (c.literal === false) problems.push(`${where}: a call whose object and method are not literal: call(${c.text}`);
    else wanted.push({ ...c, where });
  }
}
if (wanted.length === 0) problems.push(`no bridge calls found under ${srcDir}`);

const app = await startOmbrel(program);
let bound;
try {
  bound = new Map((await app.objects()).map((o) => [o.name, new Set(o.methods)]));
} finally {
  await app.stop();
}
for (const c of wanted) {
  if (!bound.has(c.object)) problems.push(`${c.where}: ${c.object} is not a bound object`);
  else if (!bound.get(c.object).has(c.method)) problems.push(`${c.where}: ${c.object}.${c.method} is not bound`);
}
const good = new Set(wanted.filter((c) => bound.get(c.object)?.has(c.method)).map((c) => `${c.object}.${c.method}`));
for (const p of problems) console.log(`FAILED: ${p}`);
console.log(`${good.size} passed, ${problems.length} failed`);
process.exit(problems.length ? 1 : 0);
