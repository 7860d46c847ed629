// A read repeated for the life of the page: at once, then one period after each answer, so a
// slow answer (the backend waits on an engine start) never has further requests queued
// behind it.
export function pollEvery(periodMs: number, read: () => Promise<void>): void {
  const next = async (): Promise<void> => {
    try {
      await read()
    } finally {
      setTimeout(() => void next(), periodMs)
    }
  }
  void next()
}
