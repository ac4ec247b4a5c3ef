// An HTTP/2 server over TLS on loopback for the client's tests (Node's own
// http2 module). Prints its port, then answers until its standard input ends.
// Any path: "ok PATH" after a moment, so that requests sent at once overlap.
// /count: {"connections", "resumed", "streams": {path: times asked}}.
// /refuse/N: the next N streams are refused unprocessed (REFUSED_STREAM).
// /always-refused: every stream to it is refused. /closing: answers, then
// closes its connection. /pinging: answers, then sends a PING on its
// connection (counted in /count's "pings" once sent).
'use strict';
const http2 = require('node:http2');
const fs = require('node:fs');
const [key, cert] = process.argv.slice(2).map((file) => fs.readFileSync(file));
let connections = 0;
let resumed = 0;
let toRefuse = 0;
let pings = 0;
const streams = {};
const server = http2.createSecureServer({ key, cert });
server.on('secureConnection', (socket) => {
  connections++;
  if (socket.isSessionReused()) resumed++;
});
server.on('stream', (stream, headers) => {
  const path = headers[':path'];
  streams[path] = (streams[path] || 0) + 1;
  stream.on('error', () => {});
  const refuse = () => stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
  if (path === '/count') {
    stream.respond({ ':status': 200 });
    stream.end(JSON.stringify({ connections, resumed, pings, streams }));
  } else if (path.startsWith('/refuse/')) {
    toRefuse = Number(path.slice(8));
    stream.respond({ ':status': 200 });
    stream.end('ok');
  } else if (path === '/always-refused') {
    refuse();
  } else if (toRefuse > 0) {
    toRefuse--;
    refuse();
  } else if (path === '/pinging') {
    const session = stream.session;
    stream.respond({ ':status': 200 });
    stream.end('ok', () => setTimeout(() => {
      if (session.ping(() => {})) pings++;
    }, 20));
  } else if (path === '/closing') {
    const session = stream.session;
    stream.respond({ ':status': 200 });
    stream.end('ok', () => setImmediate(() => session.close()));
  } else {
    setTimeout(() => {
      stream.respond({ ':status': 200 });
      stream.end('ok ' + path);
    }, 20);
  }
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
