// Login, profile and logout of the stand-in, with sessions by token.
//
// Area state (set through POST /__control/state; rebuilt at every reset):
//   authAccounts      [{account, password, admin:{id,account,name,root}, permissions:[url], stadiums:[venue]}]
//                     venue records are answered as stored, so tests may use any field names
//   authTokenField    'token' | 'access_token'        the login answer's token field
//   authStadiumField  'stadium_id' | 'stadiumId'      the login answer's venue field
//   authListForm      'list' | 'records' | 'rows' | 'data' | 'stadiums' | 'array'
//                     where a code-312 answer puts the venue list ('array': data is the list)
//   authExpiry        'code' | 'status'               an unknown token gets {code:401} with HTTP 200,
//                                                     or HTTP 401
//   sessions          {token: {account, stadiumId}}
//
// Other areas check a request's login with `api.sessionOf(token)` and answer `api.expired()`
// when it gives null.
import { randomBytes } from 'node:crypto';

const VENUE_ONE = { stadium_id: 101, stadium_name: '栖木台球（演示店）', address: '示例路 1 号' };
const VENUE_TWO = { stadium_id: 102, stadium_name: '栖木棋牌（二店）', address: '示例路 2 号' };

const ALL = [
  'overview:read',
  'business:read',
  'goods:read',
  'assistant:read',
  'stock:read',
  'member:read',
  'order:read',
  'report:read',
  'setting:read',
  'data:read',
  'app:read',
];

/** The sample accounts of the demo and the tests (a stand-in only: never a real back end). */
export function sampleAccounts() {
  return [
    {
      account: 'demo',
      password: 'demo123',
      admin: { id: 1, account: 'demo', name: '演示管理员', root: 1 },
      permissions: ALL,
      stadiums: [VENUE_ONE],
    },
    {
      account: 'chain',
      password: 'chain123',
      admin: { id: 2, account: 'chain', name: '连锁店长', root: 1 },
      permissions: ALL,
      stadiums: [VENUE_ONE, VENUE_TWO],
    },
    {
      account: 'staff',
      password: 'staff123',
      admin: { id: 3, account: 'staff', name: '', root: 0 },
      permissions: ['overview:read', 'order:read'],
      stadiums: [VENUE_ONE],
    },
  ];
}

function venueId(v) {
  return v?.stadium_id ?? v?.stadiumId ?? v?.id;
}

export function register(api) {
  api.onReset((state) => {
    state.authAccounts = sampleAccounts();
    state.authTokenField = 'token';
    state.authStadiumField = 'stadium_id';
    state.authListForm = 'list';
    state.authExpiry = 'code';
    state.sessions = {};
  });

  api.sessionOf = (token) => (token && api.state.sessions?.[token]) || null;
  api.expired = () =>
    api.state.authExpiry === 'status'
      ? { status: 401, body: { code: 401, msg: '登录已过期，请重新登录', message: '登录已失效', data: null } }
      : { code: 401, msg: '登录已过期，请重新登录', data: null };

  api.route('POST', '/admin/login', ({ body, state }) => {
    const form = body && typeof body === 'object' ? body : {};
    const acc = (state.authAccounts || []).find((a) => a.account === String(form.account ?? ''));
    if (!acc || acc.password !== String(form.password ?? '')) return api.fail('账号或密码错误');
    const venues = acc.stadiums || [];
    const asked = String(form.stadium_id ?? '0');
    let venue;
    if (asked === '0' || asked === '') {
      if (venues.length > 1) {
        const data =
          state.authListForm === 'array' ? venues : { [state.authListForm || 'list']: venues, total: venues.length };
        return { code: 312, msg: '该账号关联多个店铺，请选择登录店铺', data };
      }
      venue = venues[0];
    } else {
      venue = venues.find((v) => String(venueId(v)) === asked);
      if (!venue) return api.fail('无权登录该店铺');
    }
    const token = 'tok-' + randomBytes(12).toString('hex');
    const stadiumId = venue ? venueId(venue) : 0;
    state.sessions[token] = { account: acc.account, stadiumId: String(stadiumId) };
    return api.ok(
      { [state.authTokenField || 'token']: token, [state.authStadiumField || 'stadium_id']: stadiumId },
      '登录成功',
    );
  });

  api.route('GET', '/admin/profile', ({ token, state }) => {
    const session = api.sessionOf(token);
    if (!session) return api.expired();
    const acc = (state.authAccounts || []).find((a) => a.account === session.account);
    if (!acc) return api.fail('账号不存在');
    const venue = (acc.stadiums || []).find((v) => String(venueId(v)) === session.stadiumId);
    return api.ok({
      admin: acc.admin,
      permissions: (acc.permissions || []).map((url) => ({ url })),
      stadium: venue ? { id: venueId(venue), name: venue.stadium_name ?? venue.name ?? '' } : {},
    });
  });

  api.route('POST', '/admin/logout', ({ token, state }) => {
    if (token) delete state.sessions[token];
    return api.ok(null, '已退出登录');
  });
}
