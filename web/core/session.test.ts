import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clearStoredSession, readRecord, readStadiumId, readToken, writeSession } from './session';

const KEYS = ['access_token', 'auth_user', 'admin_profile', 'stadium_id'];
const stored = () => Object.fromEntries(KEYS.filter((k) => localStorage.getItem(k) !== null).map((k) => [k, localStorage.getItem(k)]));

beforeEach(() => localStorage.clear());

describe('the stored session', () => {
  it('writes only the fields given, records as JSON, and reads them back', () => {
    writeSession({ token: 'tok 1', user: { id: '7' }, stadiumId: '12' });
    writeSession({ profile: { admin: { id: 7 } } });
    expect(stored()).toEqual({ access_token: 'tok 1', auth_user: '{"id":"7"}', admin_profile: '{"admin":{"id":7}}', stadium_id: '12' });
    expect([readToken(), readStadiumId(), readRecord('user'), readRecord('profile')]).toEqual(['tok 1', '12', { id: '7' }, { admin: { id: 7 } }]);
  });

  it('reads nothing as empty, and a record that is no JSON as null, removing it', () => {
    expect([readToken(), readStadiumId(), readRecord('user')]).toEqual(['', '', null]);
    localStorage.setItem('admin_profile', '[1,');
    expect(readRecord('profile')).toBeNull();
    expect(localStorage.getItem('admin_profile')).toBeNull();
  });

  it('a storage that refuses to be read reads as no session', () => {
    writeSession({ token: 'tok', user: {}, stadiumId: '1' });
    const refusing = vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect([readToken(), readStadiumId(), readRecord('user')]).toEqual(['', '', null]);
    refusing.mockRestore();
  });

  it('clearing removes every field and nothing else', () => {
    writeSession({ token: 't', user: {}, profile: {}, stadiumId: '1' });
    localStorage.setItem('app_theme', 'light');
    clearStoredSession();
    expect(stored()).toEqual({});
    expect(localStorage.getItem('app_theme')).toBe('light');
  });
});
