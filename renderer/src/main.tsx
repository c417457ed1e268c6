// Entry of the status page: install the bridge, render the initial state, then read the record and
// follow the snapshot event for as long as the page lives.

import { render } from "preact";
import { App } from "./App";
import { installDesktopAssistant } from "./bridge";
import { createPageController } from "./controller";
import { drawKeepingFocus } from "./focus";
import { DOCUMENT_LANGUAGE } from "./i18n";
import "./styles.css";

document.documentElement.lang = DOCUMENT_LANGUAGE;
const assistant = installDesktopAssistant();
const controller = createPageController(assistant);
const root = document.getElementById("root");

if (root !== null) {
  const draw = () => drawKeepingFocus(root, () => render(<App state={controller.getState()} controller={controller} />, root));
  controller.subscribe(draw);
  draw();
  const stopFollowing = controller.start();
  window.addEventListener("pagehide", stopFollowing, { once: true });
}
