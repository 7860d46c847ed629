import { openUrl } from '@/backend/commands'

const WEB_ADDRESS = /^https?:\/\//i

function openExternally(url: string): void {
  openUrl(url).catch((error) => console.error('[opener] failed', url, error))
}

// Web links leave the window for the system browser: clicks are caught in the capture phase
// (so links inside kit and wallet dialogs are caught too) and window.open is wrapped.
export function installLinkOpener(target: Window = window): void {
  target.document.addEventListener(
    'click',
    (event) => {
      const origin = event.target instanceof Element ? event.target.closest('a') : null
      const href = origin?.getAttribute('href')
      if (!href || !WEB_ADDRESS.test(href)) return
      event.preventDefault()
      event.stopPropagation()
      openExternally(href)
    },
    true,
  )
  const nativeOpen = target.open.bind(target)
  target.open = (...args: Parameters<Window['open']>) => {
    const url = args[0]
    const text = url === undefined ? '' : String(url)
    if (WEB_ADDRESS.test(text)) {
      openExternally(text)
      return null
    }
    return nativeOpen(...args)
  }
}
