// The venue's coaches: GET "/coach/list" with the query's stadium_id. Needs a login
// (`api.sessionOf`, from auth.mjs).
//
// Area state (set through POST /__control/state; rebuilt at every reset):
//   coaches         coach rows in the back end's own shape, answered as stored (copies), so tests
//                   may put any field in them; a row whose `stadium_id` is set belongs to that
//                   venue only (compared as text), one without it to every venue
//   coachListForm   'array' (default): `data` is the list; 'list': `data` is {list, total}
// The demo venue (demo mode; `demoCoaches()` for tests) has coaches in every status and rows of
// every shape the page reads: identity fields nested under `coach` or on the row, prices as
// numbers or text (or none, or no number), missing names and numbers, and a repeated id.

/** A small picture as a data address, so the demo shows photos without any other host. */
function portrait(colour) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 80"><rect width="60" height="80" fill="${colour}"/><circle cx="30" cy="28" r="13" fill="#f3d9c4"/><path d="M6 80c2-20 14-28 24-28s22 8 24 28z" fill="#1f2a44"/></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export function demoCoaches(stadiumId = 101) {
  return [
    { id: 301, stadium_id: stadiumId, coach: { id: 1001, name: '林晓', number: 'C01', avatar: portrait('#2b6cb0') }, status: 1, work_status: 1, price: 88, hours: 126.5 },
    { id: 302, stadium_id: stadiumId, coach: { id: 1002, name: 'Amy 周', number: 'C02', avatar: portrait('#b83280') }, status: 1, work_status: 2, price: '128.00', hours: '98.0' },
    { id: 1003, stadium_id: stadiumId, name: '陈一鸣', number: 'C03', avatar: portrait('#2f855a'), status: 1, busy: true, hour_price: 98, service_minutes: 45 },
    { id: 1004, stadium_id: stadiumId, name: '王可', user_num: 'U104', status: 1, disable: 1, price: 12.5, hours: 0 },
    { id: 1005, stadium_id: stadiumId, name: '赵思琪', number: 'C05', status: 0, coach_price: '150', hours: '12.0' },
    { id: 1006, stadium_id: stadiumId, coach: { id: 1006, name: '', number: null }, status: 1, price: null, hour_price: '90.50' },
    { id: 1007, stadium_id: stadiumId, name: '刘洋', number: 'C07', status: 1, service_status: 2, price: '面议' },
    { id: 1008, stadium_id: stadiumId, name: '孙悦', number: 'C08', status: 1, price: 0, hour_price: 60, hours: '30.5' },
    // The same coach again under the row's id: one card, the first.
    { id: 1001, stadium_id: stadiumId, name: '林晓（重复）', number: 'C01', status: 0, price: 1 },
    { id: 2001, stadium_id: 102, name: '二店助教', number: 'D01', status: 1, price: 70 },
  ];
}

export function register(api) {
  api.onReset((state) => {
    state.coaches = api.demo ? demoCoaches() : [];
    state.coachListForm = 'array';
  });

  const signedIn = (token) => typeof api.sessionOf !== 'function' || api.sessionOf(token) !== null;

  api.route('GET', '/coach/list', ({ query, token, state }) => {
    if (!signedIn(token)) return api.expired();
    const venue = String(query.stadium_id ?? '');
    const rows = (state.coaches || [])
      .filter((c) => c?.stadium_id === undefined || c?.stadium_id === null || String(c.stadium_id) === venue)
      .map((c) => (c && typeof c === 'object' ? structuredClone(c) : c));
    return api.ok(state.coachListForm === 'list' ? { list: rows, total: rows.length } : rows);
  });
}
