// A full-window dialog that owns the page while it is open: everything beside it is inert (no
// focus, no clicks, hidden from assistive technology), Tab and Shift+Tab cycle through its own
// controls, and closing it gives the focus back to the control that opened it. Once it covers
// the window, the page under it also skips rendering, so updates of that page (prices, the
// trade log, the chart) cost no layout or paint while nobody can see them.
import { onBeforeUnmount, onMounted, readonly, shallowRef, type Ref } from 'vue'

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])'

function focusables(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => element.getClientRects().length > 0)
}

// Keeps Tab and Shift+Tab inside the dialog: past its last control to its first and back.
export function keepTabInside(event: KeyboardEvent, dialog: HTMLElement): void {
  if (event.key !== 'Tab') return
  const controls = focusables(dialog)
  if (controls.length === 0) {
    event.preventDefault()
    return
  }
  const first = controls[0]!
  const last = controls.at(-1)!
  const active = document.activeElement
  const inside = active instanceof HTMLElement && dialog.contains(active) && active !== dialog
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

// True while the page under a dialog is not rendered: what only that page shows (a price
// ticking in it) can wait until it shows again.
const notRendered = shallowRef(false)
export const pageCovered = readonly(notRendered)

// Its last size stands in for its contents, which are neither laid out nor painted.
function skipRendering(element: HTMLElement, size: DOMRect): void {
  element.style.containIntrinsicSize = `${size.width}px ${size.height}px`
  element.style.contentVisibility = 'hidden'
}

interface Covered {
  element: HTMLElement
  inert: boolean
  contentVisibility: string
  containIntrinsicSize: string
}

// Makes every element beside the dialog and beside each of its ancestors inert, and elements
// added there later too; `hide` then stops their rendering at their present size, so nothing
// moves and the page's scroll position survives; `restore` undoes both.
export function shutOutPage(dialog: HTMLElement): { hide(): void; restore(): void } {
  const covered: Covered[] = []
  const parents: HTMLElement[] = []
  let hidden = false

  function cover(element: Element, keep: Element): void {
    if (element === keep || !(element instanceof HTMLElement) || element instanceof HTMLScriptElement) return
    const record = {
      element,
      inert: element.inert,
      contentVisibility: element.style.contentVisibility,
      containIntrinsicSize: element.style.containIntrinsicSize,
    }
    covered.push(record)
    element.inert = true
    if (hidden) skipRendering(element, element.getBoundingClientRect())
  }

  const observer = new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      const keep = [...(mutation.target as HTMLElement).children].find((child) => child.contains(dialog))
      for (const added of mutation.addedNodes) if (added instanceof Element && keep) cover(added, keep)
    }
  })
  for (let keep: HTMLElement = dialog; keep.parentElement && keep !== document.body; keep = keep.parentElement) {
    const parent = keep.parentElement
    parents.push(parent)
    for (const sibling of parent.children) cover(sibling, keep)
    observer.observe(parent, { childList: true })
  }

  return {
    hide() {
      if (hidden) return
      hidden = true
      // Measured together, then hidden together: one layout, not one per element.
      const sizes = covered.map(({ element }) => element.getBoundingClientRect())
      covered.forEach(({ element }, i) => skipRendering(element, sizes[i]!))
      notRendered.value = true
    },
    restore() {
      notRendered.value = false
      observer.disconnect()
      for (const { element, inert, contentVisibility, containIntrinsicSize } of covered) {
        element.inert = inert
        element.style.contentVisibility = contentVisibility
        element.style.containIntrinsicSize = containIntrinsicSize
      }
    },
  }
}

// For the dialog component: on mount the page is shut out and `initialFocus` (or the dialog)
// takes the focus; the page stops rendering once the dialog's entrance animation has ended;
// on unmount the page comes back and the opener has the focus again.
export function useModalDialog(dialog: Ref<HTMLElement | null>, initialFocus: Ref<HTMLElement | null>): void {
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
  let page: ReturnType<typeof shutOutPage> | undefined

  function onKeydown(event: KeyboardEvent): void {
    if (dialog.value) keepTabInside(event, dialog.value)
  }

  onMounted(() => {
    const element = dialog.value
    if (!element) return
    page = shutOutPage(element)
    ;(initialFocus.value ?? element).focus()
    element.addEventListener('keydown', onKeydown)
    // Hidden at once, the page would vanish behind a dialog that is still fading in.
    const animation = getComputedStyle(element).animationName
    if (!animation || animation === 'none') page.hide()
    else {
      const ended = (event: AnimationEvent) => {
        if (event.target !== element) return
        element.removeEventListener('animationend', ended)
        element.removeEventListener('animationcancel', ended)
        page?.hide()
      }
      element.addEventListener('animationend', ended)
      element.addEventListener('animationcancel', ended)
    }
  })

  onBeforeUnmount(() => {
    dialog.value?.removeEventListener('keydown', onKeydown)
    page?.restore()
    if (opener?.isConnected) opener.focus()
  })
}
