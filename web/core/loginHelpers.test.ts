import { describe, expect, it } from 'vitest';
import { loginTarget, readVenue } from './loginHelpers';

describe('readVenue', () => {
  it.each([
    { record: { stadium_id: 3, stadium_name: '三店', address: '南路' }, venue: { key: '3', name: '三店', address: '南路' } },
    { record: { stadiumId: '4', stadiumName: '四店', stadium_address: '北路' }, venue: { key: '4', name: '四店', address: '北路' } },
    { record: { id: 5, shop_name: '五店' }, venue: { key: '5', name: '五店', address: '' } },
    { record: { id: 6, shopName: '六店' }, venue: { key: '6', name: '六店', address: '' } },
    { record: { id: 7, name: '七店' }, venue: { key: '7', name: '七店', address: '' } },
    { record: { stadium_id: '', stadiumId: null, id: 8, stadium_name: '', name: '八店' }, venue: { key: '8', name: '八店', address: '' } },
    { record: { id: 9 }, venue: { key: '9', name: '9', address: '' } },
    { record: { stadium_id: 0, name: '零店' }, venue: { key: '0', name: '零店', address: '' } },
    { record: { name: '无编号' }, venue: { key: '', name: '无编号', address: '' } },
    { record: { address: '', stadium_address: '后备地址', id: 1 }, venue: { key: '1', name: '1', address: '后备地址' } },
    { record: null, venue: { key: '', name: '', address: '' } },
    { record: 'x', venue: { key: '', name: '', address: '' } },
  ])('$record', ({ record, venue }) => {
    expect(readVenue(record)).toEqual(venue);
  });
});

describe('loginTarget', () => {
  it.each([
    [undefined, '/overview'],
    [null, '/overview'],
    [['/order', '/member'], '/overview'],
    ['', '/overview'],
    ['/overview', '/overview'],
    ['/order?tab=open#list', '/order?tab=open#list'],
    ['/', '/'],
    ['//evil.example/x', '/overview'],
    ['/\\evil.example/x', '/overview'],
    ['/\t/evil.example', '/overview'],
    ['/a\nb', '/overview'],
    ['https://evil.example/', '/overview'],
    ['javascript:alert(1)', '/overview'],
    ['order', '/overview'],
  ])('%j -> %s', (redirect, target) => {
    expect(loginTarget(redirect)).toBe(target);
  });
});
