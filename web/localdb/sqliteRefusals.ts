// The SQLite import's refusals: a picked file that is refused or cannot be read, each with a
// Chinese text for the user that names the table or the bound.
import { boundText, groupedNumber, quotedName, sizeTexts } from '../core/displayText';

export type SqliteFileProblem =
  | 'too-large'
  | 'too-many-rows'
  | 'too-many-bytes'
  | 'not-sqlite'
  | 'unreadable'
  /** The engine needed more memory than its bound, or more time than the read's. */
  | 'too-much-memory'
  | 'too-slow'
  /** The engine itself broke (a WebAssembly trap). */
  | 'engine-failed'
  /** Another file is being read: one read at a time. */
  | 'busy';

/** A picked file that is refused or cannot be read; its message is for the user. */
export class SqliteFileError extends Error {
  constructor(
    readonly problem: SqliteFileProblem,
    message: string,
    readonly detail?: unknown,
  ) {
    super(message);
    this.name = 'SqliteFileError';
  }
}

/** A table's name for a message: whole when short, else its start and its length. */
export const nameForMessage = quotedName;

export function tooLargeFile(size: number, limit: number): SqliteFileError {
  const texts = sizeTexts(size, limit);
  return new SqliteFileError('too-large', `文件过大（${texts.size}），最大可导入 ${texts.limit}`);
}

export function notSqlite(): SqliteFileError {
  return new SqliteFileError('not-sqlite', '所选文件不是 SQLite 数据库文件');
}

export function tooManyRows(what: string, maxRows: number): SqliteFileError {
  return new SqliteFileError('too-many-rows', `${what}，最多可导入 ${groupedNumber(maxRows)} 行`);
}

export function tooManyBytes(maxBytes: number): SqliteFileError {
  const bound = boundText(maxBytes);
  return new SqliteFileError('too-many-bytes', `文件中的值合计超过 ${bound}，最多可导入 ${bound}`);
}

export function nameTooLong(table: string): SqliteFileError {
  return new SqliteFileError('unreadable', `表${nameForMessage(table)}的名称过长，无法读取`);
}

/** A second file chosen while one is being read. */
export function readBusy(reading: string): SqliteFileError {
  return new SqliteFileError('busy', `正在读取文件${nameForMessage(reading)}，请等它导入完成后再选择文件`);
}

function engineMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** An error of a read as the import reports it: in Chinese, naming the table being read, the engine's words after it. */
export function refusalOf(error: unknown, table: string | null, maxHeapBytes: number): SqliteFileError {
  if (error instanceof SqliteFileError) return error;
  const words = engineMessage(error);
  const what = table === null ? ' SQLite 文件' : `表${nameForMessage(table)}`;
  if (error instanceof WebAssembly.RuntimeError) {
    return new SqliteFileError('engine-failed', `读取${what}时，SQLite 引擎出错，已停止（${words}）`, error);
  }
  if (/^out of memory$/i.test(words)) {
    return new SqliteFileError('too-much-memory', `读取${what}时，SQLite 引擎所需内存超过上限 ${boundText(maxHeapBytes)}，已停止（${words}）`, error);
  }
  const known: Array<[RegExp, string]> = [
    [/malformed|not a database|encrypted/i, '文件已损坏或不是 SQLite 数据库'],
    [/^no such module/i, '它使用了本程序不支持的 SQLite 模块'],
  ];
  const reason = known.find(([pattern]) => pattern.test(words))?.[1] ?? 'SQLite 引擎报错';
  return new SqliteFileError('unreadable', `无法读取${what}：${reason}（${words}）`, error);
}
