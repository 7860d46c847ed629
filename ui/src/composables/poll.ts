// A read repeated for the life of the page: at once, then one period after each answer, so a
// slow answer never has further requests queued behind it. Every bridge call settles within
// its time limit, so an answer that never comes delays the next read but never ends the poll.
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
