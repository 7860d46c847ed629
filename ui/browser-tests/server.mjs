// Serves the browser-test build on loopback with the application's content-security policy
// (scripts only from the page's own origin) and the fake exchange under /fake-exchange/.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { FakeExchange } from './fakeExchange.mjs'

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
}

export const POLICY = [
  "default-src 'self' ipc: ipc://localhost",
  "connect-src 'self' ipc: ipc://localhost https: wss:",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "style-src-elem 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "img-src 'self' data: https: blob:",
  "frame-src 'self' https:",
].join('; ')

function readBody(request) {
  return new Promise((resolve, reject) => {
    let data = ''
    request.on('data', (chunk) => (data += chunk))
    request.on('end', () => resolve(data))
    request.on('error', reject)
  })
}

export async function startServer(root) {
  const exchange = new FakeExchange()
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname
    if (/^\/fake-exchange\/(mainnet|testnet)\/info$/.test(path) && request.method === 'POST') {
      const answer = exchange.answerInfo(JSON.parse(await readBody(request)))
      if (answer === undefined) {
        response.writeHead(500, { 'Content-Type': 'text/plain' }).end('unknown info request')
        return
      }
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer))
      return
    }
    if (/^\/fake-exchange\/(mainnet|testnet)\/exchange$/.test(path) && request.method === 'POST') {
      const { status, body } = await exchange.answerExchange(JSON.parse(await readBody(request)))
      response.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(body))
      return
    }
    const rpcPath = /^\/fake-rpc\/(\d+)$/.exec(path)
    if (rpcPath && request.method === 'POST') {
      const chainId = Number(rpcPath[1])
      const body = JSON.parse(await readBody(request))
      const answer = Array.isArray(body)
        ? await Promise.all(body.map((item) => exchange.answerRpc(chainId, item)))
        : await exchange.answerRpc(chainId, body)
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer))
      return
    }
    const relative = normalize(path === '/' ? '/index.html' : path)
    if (relative.includes('..')) {
      response.writeHead(404).end()
      return
    }
    try {
      const bytes = await readFile(join(root, relative))
      const type = TYPES[extname(relative)] ?? 'application/octet-stream'
      const headers = { 'Content-Type': type }
      if (type === 'text/html') headers['Content-Security-Policy'] = POLICY
      response.writeHead(200, headers).end(bytes)
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found')
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    origin: `http://127.0.0.1:${port}`,
    exchange,
    // A socket the browser opened ahead of need (and never used) would hold close() open.
    close: () =>
      new Promise((resolve) => {
        server.close(resolve)
        server.closeAllConnections()
      }),
  }
}
