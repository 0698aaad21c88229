// Upload of queued local changes: POST /sync/local-operation with one operation as the body.
//
// Area state (rebuilt at every reset):
//   syncOperations  every operation the stand-in accepted, in arrival order; a repeated id is
//                   recorded again (and answered with code 1 again), so tests can see repeats
//   syncRefused     operations answered with a refusal (code 0), in arrival order
//   syncRefuseIds   ids to refuse with code 0 (set through POST /__control/state)
//   syncHeld        while true, uploads are received (and recorded) but not answered; setting it
//                   false answers them, in arrival order, so a test can see what the page shows
//                   while its changes are on their way; a reset ends the wait with a 503 and
//                   records nothing, so a held upload never lands in the next test's state
// A request without a valid login gets the auth area's expiry answer. Answers for a stretch of
// calls (503, drops, delays) are scripted through POST /__control/script as for any path.
const ACTIONS = new Set(['create', 'update', 'delete']);

function problemOf(op) {
  if (!op || typeof op !== 'object' || Array.isArray(op)) return '同步数据格式错误';
  if (typeof op.id !== 'string' || !op.id) return '缺少操作 id';
  if (typeof op.tableName !== 'string' || !op.tableName) return '缺少表名';
  if (!ACTIONS.has(op.action)) return '未知的操作类型';
  return '';
}

export function register(api) {
  let generation = 0;
  api.onReset((state) => {
    generation += 1;
    state.syncOperations = [];
    state.syncRefused = [];
    state.syncRefuseIds = [];
    state.syncHeld = false;
  });

  api.route('POST', '/sync/local-operation', async ({ body, token, state }) => {
    const arrivedIn = generation;
    while (state.syncHeld && generation === arrivedIn) await new Promise((resolve) => setTimeout(resolve, 20));
    if (generation !== arrivedIn) return { status: 503, body: api.fail('stand-in reset', 503) };
    if (!api.sessionOf?.(token)) return api.expired ? api.expired() : { status: 401, body: api.fail('未登录', 401) };
    const problem = problemOf(body);
    if (problem || (state.syncRefuseIds || []).includes(body.id)) {
      state.syncRefused.push(body);
      return api.fail(problem || '操作被拒绝');
    }
    state.syncOperations.push(body);
    return api.ok({ id: body.id }, '同步成功');
  });
}
