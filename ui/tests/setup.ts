// Tests never reach the network: icons render as plain markers (the page bundles them; the
// icon component would otherwise ask an icon service), and any fetch a test did not stub fails.
import { config } from '@vue/test-utils'
import { defineComponent, h } from 'vue'

config.global.stubs = {
  ...config.global.stubs,
  Icon: defineComponent({
    props: { name: { type: String, required: true } },
    setup: (props) => () => h('span', { 'data-icon': props.name }),
  }),
}

globalThis.fetch = async (input: RequestInfo | URL) => {
  throw new Error(`unexpected network request in a test: ${String(input)}`)
}
