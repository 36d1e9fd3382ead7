// The pace of reads that go over the whole fleet one device at a time: at
// most so many requests a second, and none while the tab is hidden.

// Resolves at once while the tab is shown, else when it is shown again.
export function untilVisible() {
  if (document.visibilityState !== 'hidden') return Promise.resolve();
  return new Promise((resolve) => {
    const shown = () => {
      if (document.visibilityState === 'hidden') return;
      document.removeEventListener('visibilitychange', shown);
      resolve();
    };
    document.addEventListener('visibilitychange', shown);
  });
}

// Hands out start times at least 1000 / `rate` ms apart, to any number of
// callers at once, so that the requests they start never exceed `rate` in
// any second.
export class Pacer {
  constructor(rate) {
    this.rate = rate;
    this.gap = 1000 / rate;
    this.next = 0;
  }

  // Resolves when the caller may start its request: its slot has come and the tab is shown.
  async turn() {
    for (;;) {
      await untilVisible();
      const now = performance.now();
      const at = Math.max(now, this.next);
      this.next = at + this.gap;
      if (at > now) await new Promise((resolve) => setTimeout(resolve, at - now));
      // Hidden while waiting: the slot is given up and a new one taken once shown.
      if (document.visibilityState !== 'hidden') return;
    }
  }
}
