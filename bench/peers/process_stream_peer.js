// The Node.js peer of bench/process_stream.sh: the same pipeline as the
// service's /process routes (a child started by name, its output split into
// lines, every line and the exit broadcast as one JSON text message to the
// WebSocket subscribers of that name), written the usual Node way with
// child_process and the ws package.
//
//   node process_stream_peer.js PORT
'use strict';

const http = require('http');
const { spawn } = require('child_process');
const { WebSocketServer } = require('ws');

const port = Number(process.argv[2] || 7199);
const subscribers = new Map(); // name -> Set of sockets

function broadcast(name, type, data, exitCode, error) {
  const set = subscribers.get(name);
  if (!set || set.size === 0) return;
  const text = JSON.stringify({
    type, processId: name, data, exitCode, error, timestamp: new Date().toISOString(),
  });
  for (const ws of set) ws.send(text);
}

function lineReader(name, type) {
  let pending = '';
  return {
    chunk(buf) {
      const text = pending + buf.toString('utf8');
      const lines = text.split('\n');
      pending = lines.pop();
      for (let line of lines) {
        if (line.endsWith('\r')) line = line.slice(0, -1);
        broadcast(name, type, line, null, '');
      }
    },
    end() {
      if (pending !== '') broadcast(name, type, pending, null, '');
      pending = '';
    },
  };
}

function start(name, command, args) {
  const child = spawn(command, args || [], { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = lineReader(name, 'data');
  const err = lineReader(name, 'error');
  child.stdout.on('data', (b) => out.chunk(b));
  child.stderr.on('data', (b) => err.chunk(b));
  child.stdout.on('end', () => out.end());
  child.stderr.on('end', () => err.end());
  // 'close' comes after both streams ended, so the exit is the last message.
  child.on('close', (code, signal) => {
    const c = code === null ? -1 : code;
    broadcast(name, 'exit', '', c, c === 0 ? '' : signal ? `signal: ${signal}` : `exit status ${c}`);
  });
}

const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/process/start') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const r = JSON.parse(body);
      start(r.name, r.command, r.args);
      res.setHeader('Content-Type', 'application/json; charset=utf-8');
      res.end(JSON.stringify({ code: 200, data: { processId: r.name },
                               message: 'Process started successfully' }));
    });
    return;
  }
  res.statusCode = 404;
  res.end();
});

const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
server.on('upgrade', (req, socket, head) => {
  const m = /^\/process\/([^/]+)\/ws$/.exec(req.url);
  if (!m) { socket.destroy(); return; }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const name = decodeURIComponent(m[1]);
    if (!subscribers.has(name)) subscribers.set(name, new Set());
    subscribers.get(name).add(ws);
    ws.on('message', () => {});
    ws.on('close', () => subscribers.get(name).delete(ws));
    ws.on('error', () => {});
  });
});

server.listen(port, '127.0.0.1', () => console.log(`listening on ${port}`));
