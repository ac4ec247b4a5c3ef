// A client of the gateway as the web engine is one inside a tunnel: a CONNECT
// with the credential, TLS offering h2, then one HTTP/2 request. Arguments:
// the gateway's port, its credential (a Proxy-Authorization value), the
// tunnel's authority, the request's Referer and path. Prints 1 once the
// request is sent; a line "cancel" on its input resets that stream (CANCEL),
// as a page that aborts its fetch. Ends with its input.
'use strict';
const http = require('node:http');
const http2 = require('node:http2');
const tls = require('node:tls');
const readline = require('node:readline');
const [port, credential, authority, referer, path] = process.argv.slice(2);
const host = authority.split(':')[0];
const connecting = http.request({
  host: '127.0.0.1', port: Number(port), method: 'CONNECT', path: authority,
  headers: { 'Proxy-Authorization': credential },
});
connecting.on('connect', (answer, socket) => {
  const secure = tls.connect({ socket, servername: host, ALPNProtocols: ['h2'],
                               rejectUnauthorized: false });
  const session = http2.connect('https://' + authority, { createConnection: () => secure });
  session.on('error', () => {});
  const stream = session.request({ ':path': path, referer });
  stream.on('error', () => {});
  stream.resume();
  console.log(1);
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    if (line === 'cancel') stream.close(http2.constants.NGHTTP2_CANCEL);
  });
});
connecting.end();
process.stdin.on('end', () => process.exit(0));
