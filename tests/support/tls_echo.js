// A TLS server on loopback that sends back every byte it gets, for the
// client's tests of a connection that leaves HTTP (a wss:// WebSocket's
// transport). Prints its port, then serves until its standard input ends.
'use strict';
const tls = require('node:tls');
const fs = require('node:fs');
const [key, cert] = process.argv.slice(2).map((file) => fs.readFileSync(file));
const server = tls.createServer({ key, cert }, (socket) => {
  socket.on('error', () => {});
  socket.pipe(socket);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
