// Drives the agent's web console as a person would: pair with the code, wait
// for the owner, connect, watch a frame arrive, type a key, end the session.
//   node console.mjs <console-url> <token-dir> <owner-tool> <screenshot.png> <key>
// Prints one line per step; exits non-zero at the first step that fails.
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

const [url, tokenDir, ownerTool, screenshotPath, typedKey] = process.argv.slice(2);
if (!typedKey) {
  console.error("usage: console.mjs <url> <token-dir> <owner-tool> <screenshot> <key>");
  process.exit(2);
}

const step = (text) => console.log("STEP " + text);
const owner = (...args) => execFileSync(ownerTool, [tokenDir, ...args], { encoding: "utf8" }).trim();

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"],
});
try {
  // The console's policy forbids eval; the test's own probes need it.
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, bypassCSP: true });
  page.on("pageerror", (error) => console.log("PAGE_ERROR " + error.message));
  await page.goto(url);
  await page.waitForSelector("#pairButton");
  step("console loaded");

  const code = owner("pairing-code");
  const toast = async () => (await page.textContent("#toast")) || "";

  const status = async () => (await page.textContent("#statusText")) || "";
  const waitForStatus = (...texts) =>
    page.waitForFunction((wanted) => {
      const text = document.getElementById("statusText").textContent;
      return wanted.some((w) => text.includes(w));
    }, texts, { timeout: 30000 });

  // First the key waits for the owner under the pairing code, and the page
  // says so in words.
  await page.fill("#pairingCode", code);
  await page.click("#pairButton");
  await waitForStatus("Waiting for approval on the Mac", "Pairing failed");
  if (!(await status()).includes("Waiting for approval")) throw new Error("pairing: " + (await status()));
  const pending = await toast();
  if (!pending.includes("waiting for approval on the Mac")) throw new Error("pending pairing says: " + pending);
  step("pairing waits for the owner: " + pending);
  if (Number(owner("approve")) < 1) throw new Error("nothing was waiting for approval");
  step("owner approved the pairing");

  // The page goes on by itself: it pairs, gets the Mac's direct access (a
  // fresh Mac issues it now) and connects; that credential needs the
  // owner's word as well.
  const deadline = Date.now() + 60000;
  for (let text = await status(); !text.includes("Connected"); text = await status()) {
    if (text.includes("failed") || text.includes("not enabled")) throw new Error(text + " / " + (await toast()));
    if (Date.now() > deadline) throw new Error("not connected: " + text);
    if (Number(owner("approve")) >= 1) step("owner approved direct access");
    await page.waitForTimeout(300);
  }
  step("session started");

  // A sealed frame, opened by WebCrypto, is drawn.
  await page.waitForFunction(() => {
    const image = document.getElementById("screenImage");
    return image.style.display === "block" && image.complete && image.naturalWidth > 0;
  }, null, { timeout: 15000 });
  const size = await page.evaluate(() => {
    const image = document.getElementById("screenImage");
    return image.naturalWidth + "x" + image.naturalHeight;
  });
  step("frame drawn " + size);

  // A key typed into the live-keys field travels as an encrypted command.
  await page.focus("#liveKeys");
  await page.keyboard.press(typedKey);
  await page.waitForTimeout(500);
  step("key typed " + typedKey);

  await page.screenshot({ path: screenshotPath, fullPage: true });
  step("screenshot " + screenshotPath);

  await page.click("#stopButton");
  await page.waitForFunction(() => document.getElementById("statusText").textContent.includes("Not connected"));
  step("session ended");
} finally {
  await browser.close();
}
