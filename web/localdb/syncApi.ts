// Upload of one queued local change to the back end.
import { ElMessage } from 'element-plus';
import { request, type ApiResponse } from '@/core/http';
import { boundText, MIB, shortName } from '@/core/displayText';
import type { SyncOperation } from './localDb';
import { UploadRefusedError } from './syncQueue';

export const SYNC_UPLOAD_PATH = '/sync/local-operation';

/**
 * Most bytes the body of one upload may hold (README): the largest blob an import takes (128 MiB
 * of values) goes up whole, at four bytes of text a byte at most, with room for the rest of its
 * record; a change over it is refused before it is sent. Measured in the program at 128 MiB, it
 * keeps the page's process well within 2 GiB (bench/sync-upload.sh).
 */
export const MAX_UPLOAD_BODY_BYTES = 513 * MIB;

/** Bytes of body text written into one buffer before it becomes a part of the body. */
export const PART_BYTES = MIB;
/** Parts joined into the body's Blob at a time; the page lets other work run between joins. */
const PARTS_PER_JOIN = 16;
/** Characters of a long text turned into JSON at a time. */
const TEXT_SLICE = 256 * 1024;

/** A table's name as a toast names it: a long one cut by characters (names of a hundred thousand characters exist). */
const nameText = (name: string) => shortName(name);

export class UploadTooLargeError extends UploadRefusedError {
  constructor(readonly tableName: string, readonly limit: number) {
    super(`本地改动过大，无法上传：表 ${nameText(tableName)} 的这条改动超过单次上传上限 ${boundText(limit)}，已标记为上传失败`);
    this.name = 'UploadTooLargeError';
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

const COMMA = 0x2c;
const ZERO = 0x30;
const encoder = new TextEncoder();

/**
 * The JSON text of a value written into a Blob a part at a time: no copy of the whole value as
 * numbers or as one text is ever held. Past `limit` bytes it throws `tooLarge()`.
 */
class BodyWriter {
  /**
   * The part buffers, reused after every join: the Blob copies what it is given, so writing a
   * body leaves no garbage of the body's size behind for the collector.
   */
  private readonly buffers: Uint8Array<ArrayBuffer>[] = [new Uint8Array(PART_BYTES)];
  private buffer = this.buffers[0];
  private used = 0;
  private parts: Uint8Array<ArrayBuffer>[] = [];
  private blob = new Blob([]);
  private size = 0;

  constructor(
    private readonly limit: number,
    private readonly tooLarge: () => Error,
  ) {}

  /** Ends the current part; every `PARTS_PER_JOIN` parts, joins them into the Blob. */
  private async endPart(): Promise<void> {
    if (this.used === 0) return;
    this.size += this.used;
    if (this.size > this.limit) throw this.tooLarge();
    this.parts.push(this.buffer.subarray(0, this.used));
    this.used = 0;
    if (this.parts.length >= PARTS_PER_JOIN) await this.join();
    const next = this.parts.length;
    this.buffers[next] ??= new Uint8Array(PART_BYTES);
    this.buffer = this.buffers[next];
  }

  private async join(): Promise<void> {
    this.blob = new Blob([this.blob, ...this.parts], { type: 'application/json' });
    this.parts = [];
    // A body of hundreds of megabytes takes a while to write: let the screen answer between.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }

  async text(text: string): Promise<void> {
    let rest = text;
    for (;;) {
      const { read, written } = encoder.encodeInto(rest, this.buffer.subarray(this.used));
      this.used += written ?? 0;
      if ((read ?? 0) >= rest.length) return;
      rest = rest.slice(read);
      await this.endPart();
    }
  }

  /** A byte array as the array of its numbers 0 to 255, digits written straight into the parts. */
  async bytes(bytes: Uint8Array): Promise<void> {
    await this.text('[');
    for (let next = 0; next < bytes.length; ) {
      next = this.fillBytes(bytes, next);
      if (next < bytes.length) await this.endPart();
    }
    await this.text(']');
  }

  /** Writes the numbers of `bytes` from `from` on into the current part while it has room; the index reached. */
  private fillBytes(bytes: Uint8Array, from: number): number {
    const buffer = this.buffer;
    const room = PART_BYTES - 4;
    let used = this.used;
    let i = from;
    for (; i < bytes.length && used <= room; i += 1) {
      const value = bytes[i];
      if (i > 0) buffer[used++] = COMMA;
      if (value >= 100) buffer[used++] = ZERO + ((value / 100) | 0);
      if (value >= 10) buffer[used++] = ZERO + (((value / 10) | 0) % 10);
      buffer[used++] = ZERO + (value % 10);
    }
    this.used = used;
    return i;
  }

  /** A text as a JSON string, a slice at a time (never between the two halves of a pair). */
  async string(text: string): Promise<void> {
    if (text.length <= TEXT_SLICE) return this.text(JSON.stringify(text));
    await this.text('"');
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + TEXT_SLICE, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last < 0xdc00) end -= 1;
      await this.text(JSON.stringify(text.slice(start, end)).slice(1, -1));
      start = end;
    }
    await this.text('"');
  }

  /** Writes `value` as JSON.stringify would; false for a value it leaves out (undefined, functions). */
  async value(value: unknown): Promise<boolean> {
    if (value instanceof Uint8Array) {
      await this.bytes(value);
    } else if (typeof value === 'string') {
      await this.string(value);
    } else if (Array.isArray(value)) {
      await this.text('[');
      for (let i = 0; i < value.length; i += 1) {
        if (i > 0) await this.text(',');
        if (!(await this.value(value[i]))) await this.text('null');
      }
      await this.text(']');
    } else if (isPlainObject(value)) {
      await this.text('{');
      let first = true;
      // Own fields only, in their order: a column named "__proto__" stays a field.
      for (const key of Object.keys(value)) {
        const field = value[key];
        if (field === undefined || typeof field === 'function' || typeof field === 'symbol') continue;
        await this.text(`${first ? '' : ','}${JSON.stringify(key)}:`);
        first = false;
        await this.value(field);
      }
      await this.text('}');
    } else {
      const text = JSON.stringify(value);
      if (text === undefined) return false;
      await this.text(text);
    }
    return true;
  }

  async finish(): Promise<Blob> {
    await this.endPart();
    return new Blob([this.blob, ...this.parts], { type: 'application/json' });
  }
}

/**
 * The operation as it travels, as JSON text in a Blob. JSON has no bytes, and a byte array
 * stringified as it stands becomes an object keyed by index ({"0":0,"1":255}), which the back
 * end cannot tell from a record: byte values (blobs, and texts kept as their bytes) go as arrays
 * of numbers 0 to 255, the page's own form for byte arrays. The text is written a part at a
 * time: a blob of 128 MB held as one number a byte would cost a gigabyte before the text.
 * A body over `limit` bytes is refused with `UploadTooLargeError`.
 */
export async function uploadBody(operation: SyncOperation, limit = MAX_UPLOAD_BODY_BYTES): Promise<Blob> {
  const writer = new BodyWriter(limit, () => new UploadTooLargeError(operation.tableName, limit));
  await writer.value(operation);
  return writer.finish();
}

const sentAsBuilt = (body: Blob) => body;

export const syncApi = {
  /**
   * Posts the operation whole. Resolves with the answer's envelope as received, whatever its
   * code: the sync queue decides what the code means. A change too large to send, or one whose
   * body cannot be written, is refused here with an error toast that says so; the queue marks
   * it failed and goes on.
   */
  async uploadOperation(operation: SyncOperation, limit = MAX_UPLOAD_BODY_BYTES): Promise<ApiResponse> {
    let body: Blob;
    try {
      body = await uploadBody(operation, limit);
    } catch (error) {
      // A body that cannot be written now cannot be written later either: the change is
      // refused for good, so that the changes behind it still go up.
      const refusal =
        error instanceof UploadRefusedError
          ? error
          : new UploadRefusedError(`本地改动无法上传：表 ${nameText(operation.tableName)} 的这条改动无法写成上传内容（${String(error)}），已标记为上传失败`);
      console.warn('[SyncApi]', refusal.message, operation.id, error);
      ElMessage.error(refusal.message);
      throw refusal;
    }
    // The body is JSON text already: it goes as it is, never through the client's JSON.
    return request.post(SYNC_UPLOAD_PATH, body, { retry: 3, retryDelay: 1000, silent: true, transformRequest: [sentAsBuilt] });
  },
};
