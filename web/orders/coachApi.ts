// The coach list of the back end, over the one HTTP client.
//
// Silent and retried by the client (3 times, 800 ms doubling), like the other area modules: the
// picker shows its own failure toast. Resolves with the envelope's `data` when `code` is the
// number 1 and rejects with the envelope's `msg` (or "接口请求失败") otherwise.
import { request, MODULE_OPTIONS, unwrapEnvelope } from '@/core/http';

export interface CoachListQuery {
  stadium_id: string;
}

export const coachApi = {
  /** The venue's coach rows: a list, or an object holding the list under `list`. */
  async list(params: CoachListQuery): Promise<unknown> {
    return unwrapEnvelope(await request.get<unknown>('/coach/list', { ...MODULE_OPTIONS, params: { ...params } }));
  },
};

export type CoachApi = typeof coachApi;
