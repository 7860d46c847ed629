import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import ui from '@nuxt/ui/vite'

// Icons used by the screens themselves; Nuxt UI adds the ones its own components need.
// Everything is bundled so the page never asks an icon service.
const bundledIcons = [
  'i-lucide-search',
  'i-lucide-x',
  'i-lucide-chevron-up',
  'i-lucide-chevron-down',
  'i-lucide-wallet',
  'i-lucide-check',
  'i-lucide-copy',
  'i-lucide-repeat',
  'i-lucide-log-out',
  'i-lucide-bot',
  'i-lucide-chart-candlestick',
  'i-lucide-shield-check',
  'i-lucide-key-round',
  'i-lucide-loader-circle',
  'i-lucide-triangle-alert',
  'i-lucide-refresh-cw',
]

export default defineConfig(({ mode }) => ({
  // Root-relative asset URLs: the shell serves ui/dist under its own origin.
  base: '/',
  plugins: [
    vue(),
    ui({
      colorMode: false,
      autoImport: false,
      components: { dts: false },
      router: true,
      icon: { clientBundle: { icons: bundledIcons } },
      ui: {
        colors: { primary: 'primary', secondary: 'secondary', neutral: 'neutral', error: 'error' },
      },
    }),
  ],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      // Test-only wallet connectors exist only in the browser-test build.
      '#test-connectors': fileURLToPath(
        new URL(
          mode === 'browsertest' ? './src/wallet/testConnectors.ts' : './src/wallet/noTestConnectors.ts',
          import.meta.url,
        ),
      ),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    rolldownOptions: {
      output: {
        // Keep the embedded file table small: one chunk for the framework and kit. The
        // WalletConnect pairing stack is left to load on demand when a pairing starts.
        codeSplitting: {
          groups: [{ name: 'vendor', test: /node_modules[\\/](?!echarts|zrender|@walletconnect|@reown|@lit|lit)/ }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // The first mount of a screen loads the whole UI kit; on a busy machine that alone can take seconds.
    testTimeout: 30000,
  },
}))
