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

  // First the key waits for the owner under the pairing code.
  await page.fill("#pairingCode", code);
  await page.click("#pairButton");
  await page.waitForFunction(() => document.getElementById("statusText").textContent.includes("Pairing failed"));
  step("pairing waits for the owner: " + (await toast()));
  if (Number(owner("approve")) < 1) throw new Error("nothing was waiting for approval");
  step("owner approved the pairing");

  // Pairing again succeeds and connects; the direct-access credential it
  // got needs the owner's word as well.
  await page.fill("#pairingCode", code);
  await page.click("#pairButton");
  await page.waitForFunction(() => {
    const text = document.getElementById("statusText").textContent;
    return text.includes("Connected") || text.includes("Connect failed");
  });
  if ((await page.textContent("#statusText")).includes("Connect failed")) {
    step("connecting waits for the owner: " + (await toast()));
    if (Number(owner("approve")) < 1) throw new Error("nothing was waiting for approval");
    step("owner approved direct access");
    await page.click("#connectButton");
    await page.waitForFunction(() => document.getElementById("statusText").textContent.includes("Connected"));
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
