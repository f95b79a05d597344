// Catches a render failure below it, logs it and shows the fault screen or, inline, a fault box
// with retry; the place name goes into the log and the report.
import { Component, type ErrorInfo, type ReactNode } from "react";

import { FaultBox, FaultScreen } from "./FaultScreen";
import { appLog, errorText } from "./log";

interface Props {
  place: string;
  inline?: boolean;
  children?: ReactNode;
}
interface State {
  error: unknown;
  stack: string | null;
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, stack: null, failed: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const stack = info.componentStack ?? "";
    const lines = stack.trim().split("\n").slice(0, 16).join("\n");
    appLog("error", "fehlergrenze", `${this.props.place}: ${errorText(error)}\nKomponenten:\n${lines}`);
    this.setState({ stack });
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const p = { error: this.state.error, place: this.props.place, componentStack: this.state.stack };
    if (this.props.inline) {
      return <FaultBox {...p} onRetry={() => this.setState({ error: null, stack: null, failed: false })} />;
    }
    return <FaultScreen {...p} />;
  }
}
