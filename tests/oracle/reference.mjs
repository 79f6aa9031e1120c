// Reference semantics of the output rules, written with the JavaScript regular
// expression engine (the dialect the rules are defined in), for differential testing
// of the hand-written matchers. Node.js runs it; the C++ driver answers for the code.
import { execFileSync } from 'node:child_process';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const driver = process.argv[2];
const rounds = Number(process.argv[3] ?? 20000);

// Trimming: Unicode White_Space (U+0085 included) and U+FEFF.
const trimSet = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const trimRe = new RegExp(`^[${trimSet}]+|[${trimSet}]+$`, 'g');
const trim = (s) => s.replace(trimRe, '');

const stripAnsi = (t) => t.replace(/\x1B\[[0-?]*[ -/]*[@-~]/g, '');

function decorateLine(line) {
  const t = trim(line);
  if (t === '') return '';
  const fields = t.split(/\s+/);
  const last = fields[fields.length - 1];
  const name = fields.length < 9 ? last : fields.slice(8).join(' ');
  if (t.startsWith('d-----')) return '\ue5ff ' + last;
  if (t.startsWith('-a----')) return '\uf15b ' + last;
  if (/^d/.test(t)) return '\ue5ff ' + name;
  if (/^-/.test(t)) return '\uf15b ' + name;
  return t;
}
const decorate = (t) => t.split('\n').map(decorateLine).join('\n');

function promptDirectory(chunk) {
  let m = chunk.match(/PS (.+)>/);
  if (m) return m[1];
  m = chunk.match(/([A-Z]:\\.+)>/);
  if (m) return m[1];
  m = chunk.match(/(^| )(.+)[\$#]\s*$/);
  if (m) return m[2];
  return null;
}
const endsWithPrompt = (c) => /[\$#>]\s*$/.test(c) || c.includes('PS ');

function cleanOutput(buffer) {
  let t = stripAnsi(buffer);
  t = t.replace(/^.*Directory:.*$/gim, '');
  t = t.replace(/^Mode\s+LastWriteTime\s+Length\s+Name$/gim, '');
  t = t.replace(/^\s*PS [^\n]+>$/gim, '');
  t = t.replace(/\n{2,}/gm, '\n');
  return trim(t);
}

// Inputs drawn from the characters the rules care about, so that matches are common.
const pieces = ['\x1b', '[', '[', '0', ';', '?', ' ', ' ', '!', 'm', '~', 'd', '-', 'a', 'x',
  '\n', '\n', '\r', '\u2028', '\u0085', '\ufeff', '\u3000', '\t', 'PS ', 'ps ', '>', '>',
  'C:\\', 'c:\\', '$', '#', 'Directory:', 'dIRECTORY:', 'Mode', 'LastWriteTime', 'Length',
  'Name', 'd-----', '-a----', 'é', '\ud83d\ude00', '1 2 3 4 5 6 7 8 '];
let seed = Number(process.argv[4] ?? 1);
const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const inputs = [];
for (let i = 0; i < rounds; i++) {
  let s = '';
  const len = random(24);
  for (let k = 0; k < len; k++) s += pieces[random(pieces.length)];
  inputs.push(s);
}

const dir = mkdtempSync(join(tmpdir(), 'oracle-'));
const inFile = join(dir, 'inputs.json');
// Strings cross as arrays of UTF-16 code units, so nothing on the way can alter them.
const units = (s) => Array.from({ length: s.length }, (_, k) => s.charCodeAt(k));
const text = (u) => (u === null || typeof u === 'boolean' ? u : String.fromCharCode(...u));
writeFileSync(inFile, JSON.stringify(inputs.map(units)));
const got = JSON.parse(execFileSync(driver, [inFile], { maxBuffer: 1 << 30 }).toString('utf8'))
  .map((r) => Object.fromEntries(Object.entries(r).map(([k, v]) => [k, text(v)])));

let failures = 0;
const check = (what, input, actual, expected) => {
  if (actual === expected) return;
  if (failures++ < 10)
    console.log(`MISMATCH ${what} for ${JSON.stringify(input)}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
};
inputs.forEach((input, i) => {
  const r = got[i];
  check('stripAnsi', input, r.stripAnsi, stripAnsi(input));
  check('decorateDirectoryListing', input, r.decorate, decorate(input));
  check('promptDirectory', input, r.prompt, promptDirectory(input));
  check('endsWithPrompt', input, r.ends, endsWithPrompt(input));
  check('cleanOutput', input, r.clean, cleanOutput(input));
});
console.log(`${inputs.length * 5 - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
