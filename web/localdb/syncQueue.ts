// Temporary surface of the sync queue; replaced by the real one.
export type UploadFn = (operation: unknown) => Promise<unknown>;
export const syncQueue = {
  async flush(_upload: UploadFn): Promise<void> {},
  bindOnlineFlush(_upload: UploadFn): () => void {
    return () => {};
  },
};
