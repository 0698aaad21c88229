// Temporary surface of the sync upload; replaced by the real one.
import { request, type ApiResponse } from '@/core/http';
export const syncApi = {
  uploadOperation(operation: unknown): Promise<ApiResponse> {
    return request.post('/sync/local-operation', operation, { retry: 3, retryDelay: 1000, silent: true });
  },
};
