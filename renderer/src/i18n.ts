// The page's language: the web view's preferred language, which the program sets from the one it
// chose at start-up ("en…" English, anything else Chinese). Every text is written in Chinese and
// looked up in the English catalogue compiled from po/en.po (catalogue.ts, generated at build).

import { ENGLISH } from "./catalogue";

export type PageLanguage = "zh" | "en";

export function pageLanguage(preferred: string | undefined): PageLanguage {
  return preferred !== undefined && preferred.toLowerCase().startsWith("en") ? "en" : "zh";
}

export const LANGUAGE: PageLanguage = pageLanguage(globalThis.navigator?.language);

// The document language for the chosen one.
export const DOCUMENT_LANGUAGE = LANGUAGE === "en" ? "en" : "zh-CN";

export function t(chinese: string, language: PageLanguage = LANGUAGE): string {
  return language === "en" ? (ENGLISH.get(chinese) ?? chinese) : chinese;
}

// `text` with each "{}" replaced by the next argument.
export function fill(text: string, ...args: string[]): string {
  let next = 0;
  return text.replace(/\{\}/g, (hole) => (next < args.length ? args[next++] : hole));
}
