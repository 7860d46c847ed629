import type { CreateConnectorFn } from '@wagmi/vue'

// Production builds carry no test connector.
export function testConnectors(): CreateConnectorFn[] {
  return []
}
