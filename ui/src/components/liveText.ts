// A text that changes many times a second (a live price), kept out of its component's render:
// it has a Text node of its own, and a new value replaces that node's characters in place. No
// render runs and no node is swapped, so the browser lays out that one box again and nothing
// around it; an unchanged value writes nothing.
import { watch } from 'vue'

// Returns a function ref for the element that shows the text (its only content).
export function useLiveText(text: () => string): (element: unknown) => void {
  const node = document.createTextNode(text())
  watch(text, (value) => {
    node.data = value
  })
  return (element) => {
    if (element instanceof Element && node.parentNode !== element) element.append(node)
  }
}
