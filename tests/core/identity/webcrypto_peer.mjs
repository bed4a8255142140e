// An independent peer for the session crypto tests, built only on WebCrypto:
// P-256 ECDH -> HKDF-SHA256 -> AES-256-GCM, raw public keys without 0x04.
//
//   node webcrypto_peer.mjs seal  < {peerPublicKey, items: [{label, salt, plaintext}]}
//     -> {publicKey, privateJwk, sealed: [..]}   (a new key pair each run)
//   node webcrypto_peer.mjs open  < {privateJwk, peerPublicKey, items: [{label, salt, sealed}]}
//     -> {plaintexts: [.. or null when it does not authenticate]}
//   node webcrypto_peer.mjs verify < {publicKey, message, signature}   (DER ECDSA/SHA-256)
//     -> {valid}
// Byte strings are unpadded base64url; salts and labels are text.
import { webcrypto, createPublicKey, verify as nodeVerify } from 'node:crypto';

const subtle = webcrypto.subtle;
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64u = (text) => new Uint8Array(Buffer.from(text, 'base64url'));
const utf8 = (text) => new TextEncoder().encode(text);

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

async function importPeer(raw64) {
  const raw = new Uint8Array(65);
  raw[0] = 0x04;
  raw.set(unb64u(raw64), 1);
  return subtle.importKey('raw', raw, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
}

async function aesKey(privateKey, peerPublicKey, salt, label) {
  const shared = await subtle.deriveBits({ name: 'ECDH', public: peerPublicKey }, privateKey, 256);
  const ikm = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: utf8(salt), info: utf8(label) },
    ikm, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

async function seal(input) {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const rawPublic = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  const peer = await importPeer(input.peerPublicKey);
  const sealed = [];
  for (const item of input.items) {
    const key = await aesKey(pair.privateKey, peer, item.salt, item.label);
    const nonce = webcrypto.getRandomValues(new Uint8Array(12));
    const body = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv: nonce, tagLength: 128 }, key,
                                                     unb64u(item.plaintext)));
    const combined = new Uint8Array(12 + body.length);
    combined.set(nonce, 0);
    combined.set(body, 12);
    sealed.push(b64u(combined));
  }
  return {
    publicKey: b64u(rawPublic.subarray(1)),
    privateJwk: await subtle.exportKey('jwk', pair.privateKey),
    sealed,
  };
}

async function open(input) {
  const privateKey = await subtle.importKey('jwk', input.privateJwk, { name: 'ECDH', namedCurve: 'P-256' }, false,
                                            ['deriveBits']);
  const peer = await importPeer(input.peerPublicKey);
  const plaintexts = [];
  for (const item of input.items) {
    const key = await aesKey(privateKey, peer, item.salt, item.label);
    const combined = unb64u(item.sealed);
    try {
      const plain = await subtle.decrypt({ name: 'AES-GCM', iv: combined.subarray(0, 12), tagLength: 128 }, key,
                                         combined.subarray(12));
      plaintexts.push(b64u(new Uint8Array(plain)));
    } catch {
      plaintexts.push(null);
    }
  }
  return { plaintexts };
}

function verify(input) {
  const raw = unb64u(input.publicKey);
  const key = createPublicKey({
    key: { kty: 'EC', crv: 'P-256', x: b64u(raw.subarray(0, 32)), y: b64u(raw.subarray(32)) },
    format: 'jwk',
  });
  return { valid: nodeVerify('sha256', unb64u(input.message), { key, dsaEncoding: 'der' }, unb64u(input.signature)) };
}

const mode = process.argv[2];
const input = await readStdin();
let output;
if (mode === 'seal') output = await seal(input);
else if (mode === 'open') output = await open(input);
else if (mode === 'verify') output = verify(input);
else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
process.stdout.write(JSON.stringify(output));
