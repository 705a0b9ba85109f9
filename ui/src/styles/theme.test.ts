import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// Every sheet of the page, loaded into the test document as the page's one style sheet would be.
const SHEET_FILES = readdirSync(__dirname).filter((name) => name.endsWith('.css'));

/** Every rule of the sheets, the rules inside grouping rules included. */
function allRules(sheets: CSSStyleSheet[]): CSSRule[] {
  const walk = (rules: CSSRuleList): CSSRule[] =>
    [...rules].flatMap((rule) => [
      rule,
      ...('cssRules' in rule ? walk((rule as CSSGroupingRule).cssRules) : []),
    ]);
  return sheets.flatMap((sheet) => walk(sheet.cssRules));
}

function declarations(rule: CSSStyleRule): string[] {
  return Array.from({ length: rule.style.length }, (_, index) => rule.style[index]);
}

describe('page-wide style rules', () => {
  let sheets: CSSStyleSheet[];
  let styleRules: CSSStyleRule[];
  let root: HTMLElement;

  beforeAll(() => {
    sheets = SHEET_FILES.map((name) => {
      const style = document.createElement('style');
      style.textContent = readFileSync(resolve(__dirname, name), 'utf8');
      document.head.append(style);
      return style.sheet!;
    });
    styleRules = allRules(sheets).filter((rule): rule is CSSStyleRule => 'selectorText' in rule);
    root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
  });

  afterAll(() => {
    document.head.replaceChildren();
    document.body.replaceChildren();
  });

  it('reads the rules of every screen, so the checks below cannot pass on an empty sheet', () => {
    for (const selector of ['.splash', '.topbar', '.epic-top', '.win-btns button', '.glass-pill']) {
      expect(styleRules.map((rule) => rule.selectorText).join('\n')).toContain(selector);
    }
  });

  it('lets the document, its body and the root fill the window without scrolling or selecting text', () => {
    for (const element of [document.documentElement, document.body, root]) {
      const computed = getComputedStyle(element);
      expect([element.nodeName, computed.height, computed.overflow, computed.userSelect]).toEqual([
        element.nodeName,
        '100%',
        'hidden',
        'none',
      ]);
      // The web view honours only the prefixed property.
      const prefixed = styleRules
        .filter((rule) => element.matches(rule.selectorText))
        .map((rule) => rule.style.getPropertyValue('-webkit-user-select'))
        .filter((value) => value !== '');
      expect([element.nodeName, prefixed.at(-1)]).toEqual([element.nodeName, 'none']);
    }
  });

  it('turns text selection back on nowhere', () => {
    const selectable = styleRules.flatMap((rule) =>
      ['user-select', '-webkit-user-select']
        .map((property) => [rule.selectorText, property, rule.style.getPropertyValue(property)])
        .filter(([, , value]) => value !== '' && value !== 'none'),
    );
    expect(selectable).toEqual([]);
  });

  it('has no transitions, and no media query but the one that stops the splash for less motion', () => {
    const transitions = styleRules.flatMap((rule) =>
      declarations(rule)
        .filter((property) => property.startsWith('transition') || property.startsWith('-webkit-transition'))
        .map((property) => `${rule.selectorText} { ${property} }`),
    );
    expect(transitions).toEqual([]);
    const mediaRules = allRules(sheets).filter(
      (rule): rule is CSSMediaRule => rule.type === CSSRule.MEDIA_RULE,
    );
    expect(mediaRules.map((rule) => rule.media.mediaText)).toEqual(['(prefers-reduced-motion: reduce)']);
    // Under it every animated element of the splash stands still in its end state, and nothing else changes.
    const selectors = (rule: CSSStyleRule) => rule.selectorText.split(',').map((part) => part.trim());
    const animates = (rule: CSSStyleRule) => declarations(rule).some((name) => name.startsWith('animation'));
    const inside = [...mediaRules[0]!.cssRules] as CSSStyleRule[];
    expect(inside.map((rule) => [selectors(rule), declarations(rule), rule.style.animation])).toEqual([
      [['.splash-logo', '.splash-brand', '.splash-bar i'], ['animation'], 'none'],
    ]);
    const animated = styleRules.filter((rule) => !inside.includes(rule) && animates(rule)).flatMap(selectors);
    expect(animated.sort()).toEqual(['.splash-bar i', '.splash-brand', '.splash-logo']);
  });
});
