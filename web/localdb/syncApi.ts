// Upload of one queued local change to the back end.
import { request, type ApiResponse } from '@/core/http';
import type { SyncOperation } from './localDb';

export const SYNC_UPLOAD_PATH = '/sync/local-operation';

export const syncApi = {
  /**
   * Posts the operation whole. Resolves with the answer's envelope as received, whatever its
   * code: the sync queue decides what the code means.
   */
  uploadOperation(operation: SyncOperation): Promise<ApiResponse> {
    return request.post(SYNC_UPLOAD_PATH, operation, { retry: 3, retryDelay: 1000, silent: true });
  },
};
