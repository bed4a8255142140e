// An independent peer for the local authorization tests, written from the
// wire rules alone on Node's WebCrypto: transcript framing, the envelopes'
// associated data, the session key schedule and transcript signatures.
//
//   node localauth_peer.mjs open-attempt < {key, attempt}          -> {body, digestMatches}
//   node localauth_peer.mjs seal-reply   < {key, attempt, body, operation} -> {reply}
//   node localauth_peer.mjs derive       < {peerPublicKey, transcript} -> {publicKey, controllerToHost, hostToController}
//   node localauth_peer.mjs verify       < {publicKey, transcript, signature} -> {valid}
// Keys, bodies and signatures are unpadded base64url; envelopes are JSON text.
import { webcrypto, createHash, createPublicKey, verify as nodeVerify } from 'node:crypto';

const subtle = webcrypto.subtle;
const b64u = (bytes) => Buffer.from(bytes).toString('base64url');
const unb64u = (text) => new Uint8Array(Buffer.from(text, 'base64url'));
const utf8 = (text) => Buffer.from(text, 'utf8');
const digest = (bytes) => createHash('sha256').update(bytes).digest();

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

function transcript(items) {
  const parts = [];
  for (const item of items) {
    const bytes = utf8(item);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(bytes.length);
    parts.push(length, bytes);
  }
  return Buffer.concat(parts);
}

// JSON.parse would round 64-bit numbers; read them as text.
function numberText(json, key) {
  const match = json.match(new RegExp(`"${key}"\\s*:\\s*(\\d+)`));
  return match[1];
}

function headerItems(json, envelope) {
  return [numberText(json, 'protocolVersion'), envelope.hostId, envelope.controllerId, envelope.sessionId,
          numberText(json, 'epoch'), envelope.direction, envelope.operation, numberText(json, 'sequence'),
          envelope.purpose];
}

const aesKey = (raw) => subtle.importKey('raw', unb64u(raw), 'AES-GCM', false, ['encrypt', 'decrypt']);

async function openAttempt({ key, attempt }) {
  const envelope = JSON.parse(attempt);
  const aad = transcript([...headerItems(attempt, envelope), envelope.bodyDigest]);
  const box = unb64u(envelope.ciphertext);
  const body = new Uint8Array(await subtle.decrypt(
    { name: 'AES-GCM', iv: box.subarray(0, 12), additionalData: aad, tagLength: 128 }, await aesKey(key),
    box.subarray(12)));
  return { body: b64u(body), digestMatches: b64u(digest(body)) === envelope.bodyDigest };
}

async function sealReply({ key, attempt, body, operation }) {
  const request = JSON.parse(attempt);
  const plaintext = unb64u(body);
  const reply = {
    protocolVersion: 2, hostId: request.hostId, controllerId: request.controllerId, sessionId: request.sessionId,
    epoch: 0, direction: 'host_to_controller', operation, sequence: 0, purpose: 'local_authorization_session',
    requestDigest: b64u(digest(utf8(attempt))), bodyDigest: b64u(digest(plaintext)), ciphertext: '',
  };
  const epoch = numberText(attempt, 'epoch');
  const sequence = numberText(attempt, 'sequence');
  const aad = transcript(['2', reply.hostId, reply.controllerId, reply.sessionId, epoch, reply.direction,
                          operation, sequence, reply.purpose, reply.requestDigest, reply.bodyDigest]);
  const nonce = webcrypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(await subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: aad, tagLength: 128 }, await aesKey(key), plaintext));
  reply.ciphertext = b64u(Buffer.concat([nonce, sealed]));
  const text = JSON.stringify(reply).replace('"epoch":0', `"epoch":${epoch}`).replace('"sequence":0', `"sequence":${sequence}`);
  return { reply: text };
}

async function derive({ peerPublicKey, transcript: items }) {
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveBits']);
  const raw = new Uint8Array(65);
  raw[0] = 0x04;
  raw.set(unb64u(peerPublicKey), 1);
  const peer = await subtle.importKey('raw', raw, { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256);
  const ikm = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
  const salt = digest(transcript(items));
  const keyFor = async (direction) => b64u(await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt, info: utf8(`vantrel-local-authorization-v2/${direction}/session`) },
    ikm, 256));
  const publicRaw = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  return {
    publicKey: b64u(publicRaw.subarray(1)),
    controllerToHost: await keyFor('controller-to-host'),
    hostToController: await keyFor('host-to-controller'),
  };
}

function verify({ publicKey, transcript: items, signature }) {
  const raw = unb64u(publicKey);
  const key = createPublicKey({
    key: { kty: 'EC', crv: 'P-256', x: b64u(raw.subarray(0, 32)), y: b64u(raw.subarray(32)) }, format: 'jwk' });
  return { valid: nodeVerify('sha256', transcript(items), key, unb64u(signature)) };
}

const modes = { 'open-attempt': openAttempt, 'seal-reply': sealReply, derive, verify };
const input = await readStdin();
process.stdout.write(JSON.stringify(await modes[process.argv[2]](input)));
