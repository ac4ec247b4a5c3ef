// The stand-in web of latency_bench over TLS (Node's own modules), with the
// benchmark's key and certificate: "h1" speaks HTTP/1.1 (https), "h2" HTTP/2.
// The same paths as the benchmark's plain server: the page, /seq/N and /par/N
// (2 KB, no-store), and /done?seq=&par=, which it prints as "done SEQ PAR".
// Prints its port first; serves until its standard input ends.
'use strict';
const fs = require('node:fs');
const [mode, keyFile, certFile, pageFile] = process.argv.slice(2);
const options = { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) };
const page = fs.readFileSync(pageFile);
const file = Buffer.alloc(2048, 'x');
const answer = (path, respond) => {
  const url = new URL(path, 'https://web.test');
  if (url.pathname.startsWith('/seq/') || url.pathname.startsWith('/par/')) {
    respond(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' }, file);
  } else if (url.pathname === '/done') {
    console.log(`done ${url.searchParams.get('seq')} ${url.searchParams.get('par')}`);
    respond(204, {}, '');
  } else if (url.pathname === '/page.html') {
    respond(200, { 'content-type': 'text/html', 'cache-control': 'no-store' }, page);
  } else {
    respond(404, {}, '');
  }
};
const server =
  mode === 'h2'
    ? require('node:http2').createSecureServer(options)
    : require('node:https').createServer({ ...options, keepAliveTimeout: 60000 });
if (mode === 'h2') {
  server.on('stream', (stream, headers) => {
    stream.on('error', () => {});
    answer(headers[':path'], (status, head, body) => {
      stream.respond({ ':status': status, ...head });
      stream.end(body);
    });
  });
} else {
  server.on('request', (request, response) =>
    answer(request.url, (status, head, body) => {
      response.writeHead(status, head);
      response.end(body);
    }));
}
server.on('error', () => {});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
