// Two entries in the context menu: a link, or every link of the page, go to the Quillbatch
// download queue through its native messaging host, with the page as their referer.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const host = "example.qb.quillbatch";

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({
    id: "send-link",
    title: "Send link to Quillbatch",
    contexts: ["link"],
  });
  api.contextMenus.create({
    id: "send-all-links",
    title: "Send all links to Quillbatch",
    contexts: ["page"],
  });
});

// Only the addresses the program fetches; it refuses a message that holds anything else.
function webAddresses(urls) {
  const unique = new Set();
  for (const url of urls) {
    if (/^https?:\/\//i.test(url)) unique.add(url.split("#")[0]);
  }
  return [...unique];
}

// The host takes at most this many addresses in one message.
const mostLinks = 10000;

async function send(urls, referer) {
  const addresses = webAddresses(urls);
  for (let first = 0; first < addresses.length; first += mostLinks) {
    const message = { urls: addresses.slice(first, first + mostLinks) };
    if (/^https?:\/\//i.test(referer ?? "")) message.referer = referer;
    try {
      const reply = await api.runtime.sendNativeMessage(host, message);
      if (!reply.ok) console.warn("Quillbatch refused the links:", reply.error);
    } catch (error) {
      console.warn("Quillbatch cannot be reached:", error);
      return;
    }
  }
}

api.contextMenus.onClicked.addListener(async (info, tab) => {
  if (info.menuItemId === "send-link") {
    await send([info.linkUrl], info.pageUrl);
    return;
  }
  if (info.menuItemId !== "send-all-links" || !tab) return;
  const [result] = await api.scripting.executeScript({
    target: { tabId: tab.id },
    func: () => Array.from(document.links, (link) => link.href),
  });
  await send(result?.result ?? [], info.pageUrl);
});
