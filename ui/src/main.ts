import '@/styles/main.css'
import { createApp } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { WagmiPlugin } from '@wagmi/vue'
import { QueryClient, VueQueryPlugin } from '@tanstack/vue-query'
import ui from '@nuxt/ui/vue-plugin'
import App from '@/App.vue'
import { installLinkOpener } from '@/bridge/linkOpener'
import { SAVED_NETWORK } from '@/network/settings'
import { createWalletConfig } from '@/wallet/config'

const walletConfig = createWalletConfig(SAVED_NETWORK)
installLinkOpener()

createApp(App)
  .use(createRouter({ history: createMemoryHistory(), routes: [] }))
  .use(WagmiPlugin, { config: walletConfig })
  .use(VueQueryPlugin, { queryClient: new QueryClient() })
  .use(ui)
  .mount('#root')
