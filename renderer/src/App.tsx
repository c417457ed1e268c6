// The status window's one view: brand row, status panel, actions, more actions, footer. It renders
// the controller's state and hands every user action back to the controller.

import type { PageController, PageState } from "./controller";
import {
  errorText,
  primaryAction,
  providerSummary,
  providersOf,
  statusView,
  workerNameText,
} from "./rules";
import { PLATFORM_WORDS } from "./platform";
import { t } from "./i18n";

const PRODUCT_NAME = "Orvex Hub";

interface AppProps {
  state: PageState;
  controller: PageController;
}

export function App({ state, controller }: AppProps) {
  const { record, busy, copied } = state;
  const view = statusView(record.status);
  const primary = primaryAction(record, busy);
  const lastError = errorText(record);
  const running = record.status === "running";
  const providers = providersOf(record);
  const configured = record.configured === true;
  const autoLaunch = record.autoLaunch === true;
  const copyLabel = copied ? t("诊断已复制") : t("复制诊断");

  const onAutoLaunchChange = (event: Event) => {
    const box = event.currentTarget as HTMLInputElement;
    const wanted = box.checked;
    // The box shows the record, not the click: it ticks once the new record arrives and springs
    // back when the change is dropped or fails.
    box.checked = autoLaunch;
    controller.setAutoLaunch(wanted);
  };

  return (
    <main class="app-shell">
      <header class="brand-row">
        <div class="brand-mark" aria-hidden="true">
          {PRODUCT_NAME.charAt(0).toUpperCase()}
        </div>
        <div class="brand-text">
          <p class="brand-name">{PRODUCT_NAME}</p>
          <p class="brand-subtitle">{t("这台电脑的本地助手")}</p>
        </div>
      </header>

      <section class={`status-panel status-panel--${view.tone}`} aria-live="polite">
        <div class="status-heading">
          <span class={`status-dot status-dot--${view.tone}`} aria-hidden="true" />
          <div class="status-heading__text">
            {/* Focusable from script only: focus lands here when a press takes it from its button. */}
            <h1 tabIndex={-1}>{view.title}</h1>
            <p>{view.description}</p>
          </div>
        </div>
        {lastError !== null && <p class="error-message">{lastError}</p>}
        {running && (
          <dl class="runtime-readout">
            <div class="runtime-readout__cell">
              <dt class="readout-label">{t("运行设备")}</dt>
              <dd class="readout-value">{workerNameText(record)}</dd>
            </div>
            <div class="runtime-readout__cell">
              <dt class="readout-label">{t("可用 AI 工具")}</dt>
              <dd class="readout-value">{providerSummary(providers)}</dd>
            </div>
          </dl>
        )}
        {running && providers.length === 0 && (
          <p class="provider-note">
            {t("本地助手已经在线，但还没有检测到可执行的 AI 工具。可以先打开网页教程完成安装。")}
          </p>
        )}
        {/* The copy confirmation is said here too: a button's new label is not announced. */}
        <p class="visually-hidden">{copied ? copyLabel : ""}</p>
      </section>

      <div class="primary-actions">
        <button
          type="button"
          class="button button--primary"
          disabled={!primary.enabled}
          aria-busy={busy}
          onClick={() => controller.pressPrimary()}
        >
          {primary.label}
        </button>
        <button type="button" class="button button--secondary" onClick={() => controller.openWorkbench()}>
          {t("打开网页工作台")}
        </button>
      </div>

      <details class="more-actions">
        <summary>{t("更多操作")}</summary>
        <div class="more-actions__content">
          <label class="toggle-row">
            <input type="checkbox" checked={autoLaunch} onChange={onAutoLaunchChange} />
            <span class="toggle-row__text">
              <strong>{t("登录后自动启动")}</strong>
              <small>{t("保持本地任务和文件处理随时可用")}</small>
            </span>
          </label>
          <div class="utility-actions">
            {configured && (
              <button type="button" class="button" disabled={busy} onClick={() => controller.restart()}>
                {t("重新启动")}
              </button>
            )}
            {configured && running && (
              <button type="button" class="button danger-action" disabled={busy} onClick={() => controller.stop()}>
                {t("停止本地助手")}
              </button>
            )}
            <button type="button" class="button" onClick={() => controller.openLogs()}>
              {t("打开日志")}
            </button>
            <button type="button" class="button" onClick={() => controller.copyDiagnostics()}>
              {copyLabel}
            </button>
          </div>
        </div>
      </details>

      <footer class="footer">{PLATFORM_WORDS.footer}</footer>
    </main>
  );
}
