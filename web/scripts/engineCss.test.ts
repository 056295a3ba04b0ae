import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain build script without type declarations
import { engineProblems } from './engineCss.mjs';

const whats = (css: string) => engineProblems(css).map((p: { what: string }) => p.what);

describe('style sheet check for the window engine', () => {
  it.each([
    ['@media (width<=900px){.a{padding:12px}}', ['media range']],
    ['@media (400px <= width <= 900px){.a{padding:12px}}', ['media range']],
    ['@media screen and (max-width:900px){.a{padding:12px}}', []],
    ['@supports (display:grid){@media (width>=1px){.a{color:red}}}', ['media range']],
    ['.a{color:red;.b{color:blue}}', ['nested rule']],
    ['.a{color:red;&:hover{color:blue}}', ['nested rule']],
    ['.a:has(.b){color:red}', [':has()']],
    ['.a{background:color-mix(in srgb,#fff 20%,#000)}', ['color-mix()']],
    ['.a{height:100dvh}', ['dynamic viewport unit without a fallback']],
    ['.a{height:100vh;height:100dvh}', []],
    ['.a{max-height:calc(100svh - 24px);height:100vh}', ['dynamic viewport unit without a fallback']],
    ['@container (min-width:400px){.a{color:red}}', ['container query']],
    ['@keyframes pulse{0%{opacity:.6}50%{opacity:1}}.a{animation:pulse 1s}', []],
    ['@font-face{font-family:x;src:url(data:font/woff2;base64,AAA{})}', []],
    ['.a::after{content:"{ :has( color-mix( }"}', []],
    ['/* .a:has(.b){} @media (width<=1px){} */.a{color:red}', []],
    ['.a>.b,.c~.d{color:red}', []],
  ])('%s', (css, expected) => expect(whats(css)).toEqual(expected));

  it('names the line of each problem', () => {
    expect(engineProblems('.a{color:red}\n\n@media (width<=900px){\n.b{color:blue}}').map((p: { line: number }) => p.line)).toEqual([3]);
  });
});
