// Compressed input goes to an inflater a little at a time: each piece inflates to at most about a
// thousand times its size, so a stop at a size is seen before a bomb has grown far past it.
const INPUT_PIECE = 8192;

/** `data` as a stream that hands on one piece each time its reader asks for more. */
export function pieceStream(data: Uint8Array): ReadableStream<Uint8Array<ArrayBuffer>> {
  let offset = 0;
  return new ReadableStream<Uint8Array<ArrayBuffer>>({
    pull(controller) {
      if (offset >= data.length) {
        controller.close();
        return;
      }
      controller.enqueue(data.slice(offset, offset + INPUT_PIECE));
      offset += INPUT_PIECE;
    },
  });
}
