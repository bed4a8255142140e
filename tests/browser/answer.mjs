// Answers the agent's WebRTC offer ("screen-share-offer") from headless
// Chromium, as a browser controller would: signals through the agent's local
// API, ICE on loopback, and the screen track decoded by the browser itself.
//   node answer.mjs <base-url> <bearer-token> <session-id> [frames] [channels]
// With "-" for the token and the session id it starts the browser first,
// prints READY and then reads "<bearer-token> <session-id>" from its
// standard input: a session's connect grace starts when it is opened, and on
// a loaded machine Chromium's start alone has taken longer than that.
// Prints STEP lines; TRACK <stream ids> <track id> as the browser reports
// the video track, and MSID <value> for each a=msid of the offer as it
// took it; DECODED <frames> <codec> <width>x<height> once the browser has
// decoded the frames asked for (30 by default) and opened as many data
// channels as asked for (none by default; a loaded machine can bring the
// channels a while after the first pictures). Exits non-zero
// when it has not within 30 s, after a line that says how far it got.
import { chromium } from "playwright-core";
import { createInterface } from "node:readline";

const [base, tokenArgument, sessionArgument, wanted = "30", channels = "0"] = process.argv.slice(2);
if (!sessionArgument) {
  console.error("usage: answer.mjs <base-url> <bearer-token> <session-id> [frames] [channels]");
  process.exit(2);
}
const step = (text) => console.log("STEP " + text);
let signalsURL = "";
let headers = {};

async function post(type, payload) {
  const reply = await fetch(signalsURL, { method: "POST", headers, body: JSON.stringify({ type, payload }) });
  if (!reply.ok) throw new Error(`posting ${type}: ${reply.status}`);
}

let cursor = 0;
async function hostSignals() {
  const reply = await fetch(signalsURL + "?after=" + cursor, { headers });
  if (!reply.ok) throw new Error("reading signals: " + reply.status);
  const { signals = [] } = await reply.json();
  for (const signal of signals) cursor = Math.max(cursor, signal.sequence);
  return signals.filter((signal) => signal.sender !== "controller");
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    // The agent gathers on 127.0.0.1 only; Chromium skips loopback and hides
    // its addresses behind mDNS names unless told otherwise.
    "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--autoplay-policy=no-user-gesture-required",
  ],
});
let deadline = Date.now() + 60_000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
try {
  const page = await browser.newPage();
  page.on("console", (message) => console.log("CONSOLE " + message.text()));
  await page.evaluate(() => {
    const pc = new RTCPeerConnection();
    window.pc = pc;
    window.candidates = [];
    window.labels = [];
    pc.onicecandidate = (event) => event.candidate && window.candidates.push(event.candidate.toJSON());
    pc.ondatachannel = (event) => window.labels.push(event.channel.label);
    pc.ontrack = (event) => {
      if (event.track.kind !== "video") return;
      window.videoTrack = (event.streams.map((stream) => stream.id).join(",") || "-") + " " + event.track.id;
      const video = document.createElement("video");
      video.muted = true;
      video.autoplay = true;
      video.srcObject = new MediaStream([event.track]);
      document.body.appendChild(video);
      video.play().catch(() => {});
    };
    window.progress = async () => {
      const out = { connection: pc.connectionState, ice: pc.iceConnectionState, frames: 0, codec: "", width: 0, height: 0 };
      const stats = await pc.getStats();
      stats.forEach((report) => {
        if (report.type !== "inbound-rtp" || report.kind !== "video") return;
        out.frames = report.framesDecoded || 0;
        out.keys = report.keyFramesDecoded || 0;
        out.width = report.frameWidth || 0;
        out.height = report.frameHeight || 0;
        const codec = report.codecId && stats.get(report.codecId);
        if (codec) out.codec = codec.mimeType + " " + (codec.sdpFmtpLine || "");
      });
      out.channels = window.labels.length;
      return out;
    };
  });

  let [token, sessionId] = [tokenArgument, sessionArgument];
  if (sessionId === "-") {
    console.log("READY");
    const lines = createInterface({ input: process.stdin });
    for await (const line of lines) {
      [token = "", sessionId = ""] = line.trim().split(/\s+/);
      break;
    }
    lines.close();
    if (!token || !sessionId || sessionId === "-") throw new Error("no token and session id came on standard input");
    deadline = Date.now() + 60_000;
  }
  headers = { Authorization: "Bearer " + token, "Content-Type": "application/json" };
  signalsURL = base + "/v1/controllers/sessions/" + encodeURIComponent(sessionId) + "/signals";

  let offer;
  const early = [];
  while (!offer && Date.now() < deadline) {
    for (const signal of await hostSignals()) {
      if (signal.type === "offer" && signal.payload.role === "screen-share-offer") offer = signal.payload;
      else if (signal.type === "ice") early.push(signal.payload);
    }
    if (!offer) await pause(100);
  }
  if (!offer) throw new Error("no screen-share-offer came");
  step("offer with " + (offer.sdp.match(/^m=/gm) || []).length + " media lines");

  const answer = await page.evaluate(async (sdp) => {
    await window.pc.setRemoteDescription({ type: "offer", sdp });
    await window.pc.setLocalDescription(await window.pc.createAnswer());
    return window.pc.localDescription.sdp;
  }, offer.sdp);
  const taken = await page.evaluate(() => window.pc.remoteDescription.sdp);
  for (const [, msid] of taken.matchAll(/^a=msid:(.*?)\r?$/gm)) console.log("MSID " + msid);
  await post("answer", { sdp: answer, sdpType: "answer" });
  step("answered");

  const addCandidates = (list) =>
    page.evaluate(async (candidates) => {
      for (const c of candidates) {
        await window.pc.addIceCandidate({ candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? 0 });
      }
    }, list);
  await addCandidates(early);
  let progress = {};
  while (Date.now() < deadline) {
    const remote = (await hostSignals()).filter((s) => s.type === "ice").map((s) => s.payload);
    if (remote.length) await addCandidates(remote);
    const local = await page.evaluate(() => window.candidates.splice(0));
    for (const c of local) {
      await post("ice", { candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? 0 });
    }
    progress = await page.evaluate(() => window.progress());
    if (progress.frames >= Number(wanted) && progress.channels >= Number(channels)) {
      console.log("TRACK " + (await page.evaluate(() => window.videoTrack)));
      console.log(`DECODED ${progress.frames} ${progress.codec.trim()} ${progress.width}x${progress.height} channels=${progress.channels} keys=${progress.keys}`);
      process.exitCode = 0;
      break;
    }
    await pause(100);
  }
  if (progress.frames < Number(wanted) || progress.channels < Number(channels)) {
    step("not decoded: " + JSON.stringify(progress));
    process.exitCode = 1;
  }
} catch (error) {
  step("failed: " + error.message);
  process.exitCode = 1;
} finally {
  await browser.close();
}
